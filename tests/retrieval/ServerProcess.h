#pragma once

#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// A server program the test starts on 127.0.0.1 and stops at the end.
class ServerProcess {
public:
    ~ServerProcess() { stop(); }

    // Starts the program and reads its standard output until a line equal to readyLine (or, when
    // readyLine is empty, the first line); returns the lines read.
    QStringList start(const QString &program, const QStringList &arguments,
                      const QString &readyLine)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        QStringList lines;
        if (!process_.waitForStarted(10000))
            return lines;
        while (process_.state() == QProcess::Running) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(10000))
                break;
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines.append(line);
                if (readyLine.isEmpty() || line == readyLine)
                    return lines;
            }
        }
        return lines;
    }

    // Starts a program that prints nothing and waits until its port accepts connections.
    bool startListening(const QString &program, const QStringList &arguments, quint16 port)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    QProcess &process() { return process_; }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    static QString python()
    {
        const QByteArray fromEnv = qgetenv("KELMORA_PYTHON");
        return fromEnv.isEmpty() ? QStringLiteral("/usr/bin/python3")
                                 : QString::fromLocal8Bit(fromEnv);
    }

private:
    QProcess process_;
};
