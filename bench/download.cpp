// Download of a 500 MB file from a loopback FTP server (pyftpdlib): FtpClient against the curl
// command line on the same server in the same run. Prints wall time, throughput and CPU time.
// With --tls the server requires explicit TLS (certificate from a CA made for the run), FtpClient
// runs with UseTls and curl with --ssl-reqd, both trusting that CA.
//   bench_download [megabytes] [--tls]
#include "retrieval/FtpClient.h"
#include "tests/retrieval/ServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double cpuSeconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double wall = 0;
    double cpu = 0;
    qint64 bytes = 0;
};

// The CA file that both clients trust with --tls; empty for plain FTP.
QByteArray caFile;

Run runCurl(int port)
{
    // With TLS curl writes a regular file, as FtpClient does, so both pay the same for the disk.
    const QByteArray curlFile =
        QFile::encodeName(QDir::temp().filePath(QStringLiteral("kelmora-bench-curl.bin")));
    const QByteArray url = "ftp://bench:bench@127.0.0.1:" + QByteArray::number(port) + "/big.bin";
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        if (caFile.isEmpty())
            execlp("curl", "curl", "-s", "-o", "/dev/null", url.constData(),
                   static_cast<char *>(nullptr));
        else
            execlp("curl", "curl", "-s", "--ssl-reqd", "--cacert", caFile.constData(), "-o",
                   curlFile.constData(), url.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    QFile::remove(QFile::decodeName(curlFile));
    return {double(clock.nsecsElapsed()) / 1e9, cpuSeconds(usage), 0};
}

Run runClient(int port)
{
    FtpClient client;
    client.setHostName("127.0.0.1");
    client.setPort(QString::number(port));
    client.setUserName("bench");
    client.setPassWord("bench");
    client.setPassive(true);
    client.setUseTls(!caFile.isEmpty());
    client.setHostDirName("/");
    client.setHostFileName("big.bin");
    // A regular file: the client refuses anything else under the local name.
    const QString local = QDir::temp().filePath(QStringLiteral("kelmora-bench-download.bin"));
    client.setLocalFileName(local);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    if (!client.Connect() || !client.SetTransferType() || !client.ChangeDirectory() ||
        !client.Size()) {
        std::fprintf(stderr, "FtpClient: a step failed (%d)\n", client.StatusCode());
        return {};
    }
    client.Download();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    getrusage(RUSAGE_SELF, &after);
    client.Quit();
    if (client.StatusCode() != 221)
        std::fprintf(stderr, "FtpClient: quit answered %d\n", client.StatusCode());
    QFile::remove(local);
    return {wall, cpuSeconds(after) - cpuSeconds(before), client.ByteCount()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool tls = args.contains(QStringLiteral("--tls"));
    const QStringList numbers =
        QStringList(args).filter(QRegularExpression(QStringLiteral("^\\d+$")));
    const qint64 megabytes = numbers.isEmpty() ? 500 : numbers.first().toLongLong();
    const qint64 size = megabytes * 1000 * 1000;
    QTemporaryDir root;
    QTemporaryDir certs;
    QStringList serverTls;
    if (tls) {
        if (QProcess::execute(
                QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/make-certs.sh"),
                {certs.path()}) != 0)
            return 1;
        caFile = QFile::encodeName(certs.filePath("ca.pem"));
        qputenv("SSL_CERT_FILE", caFile);
        serverTls = QStringList{"--tls-cert", certs.filePath("server.pem")};
    }
    {
        QFile big(root.filePath("big.bin"));
        if (!big.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 7919) >> 3);
        for (qint64 left = size; left > 0; left -= chunk.size())
            big.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    }
    ServerProcess server;
    const QStringList ready =
        server.start(ServerProcess::python(),
                     QStringList{QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"),
                                 "--root", root.path(), "--user", "bench:bench"} +
                         serverTls,
                     QString());
    if (ready.isEmpty() || !ready.first().startsWith(QLatin1String("PORT ")))
        return 1;
    const int port = ready.first().mid(5).toInt();

    std::printf("download of %lld MB over loopback%s, pyftpdlib, 3 rounds each, alternating\n",
                megabytes, tls ? " with explicit TLS (curl --ssl-reqd)" : "");
    std::printf("%-10s %8s %10s %8s\n", "who", "wall s", "MB/s", "CPU s");
    Run curlBest, clientBest;
    for (int round = 0; round < 3; ++round) {
        const Run c = runCurl(port);
        const Run k = runClient(port);
        if (k.bytes != size)
            std::fprintf(stderr, "FtpClient received %lld bytes, expected %lld\n", k.bytes, size);
        std::printf("%-10s %8.3f %10.1f %8.3f\n", "curl", c.wall, double(size) / 1e6 / c.wall,
                    c.cpu);
        std::printf("%-10s %8.3f %10.1f %8.3f\n", "FtpClient", k.wall, double(size) / 1e6 / k.wall,
                    k.cpu);
        if (round == 0 || c.wall < curlBest.wall)
            curlBest = c;
        if (round == 0 || k.wall < clientBest.wall)
            clientBest = k;
    }
    std::printf("best: FtpClient/curl throughput %.3f, CPU %.3f\n", curlBest.wall / clientBest.wall,
                clientBest.cpu / curlBest.cpu);
    server.stop();
    return 0;
}
