#pragma once

#include "tests/retrieval/ServerProcess.h"

#include <QFile>
#include <QStringList>

// A pyftpdlib server (tests/fixtures/ftp/serve.py) with user demo:secret that logs every command
// it receives; started per case.
struct LoggedServer {
    ServerProcess process;
    QString log;
    int port = 0;

    bool start(const QString &root, const QString &logFile, const QStringList &extra = {},
               int fixedPort = 0)
    {
        log = logFile;
        QFile::remove(log);
        QStringList arguments = {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"),
                                 "--root",
                                 root,
                                 "--user",
                                 "demo:secret",
                                 "--log",
                                 log};
        if (fixedPort)
            arguments << "--port" << QString::number(fixedPort);
        const QStringList out =
            process.start(ServerProcess::python(), arguments + extra, QString());
        if (out.isEmpty() || !out.first().startsWith("PORT "))
            return false;
        port = out.first().mid(5).toInt();
        return true;
    }
    // True once the server logged a line starting with prefix (since the last take()).
    bool logged(const QString &prefix) const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = file.readAll(), wanted = prefix.toUtf8();
        return text.startsWith(wanted) || text.contains("\n" + wanted);
    }
    // What the server logged since the last call: the commands it received and, unless
    // commandsOnly, the "SENT <n>" lines of its data connections.
    QStringList take(bool commandsOnly = true)
    {
        QFile file(log);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty() && !(commandsOnly && line.startsWith("SENT ")))
                    lines.append(QString::fromUtf8(line));
        QFile::remove(log);
        return lines;
    }
};
