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
    // The commands the server received since the last call.
    QStringList take()
    {
        QFile file(log);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty() && !line.startsWith("SENT "))
                    lines.append(QString::fromUtf8(line));
        QFile::remove(log);
        return lines;
    }
};
