#pragma once

#include <QObject>
#include <QString>
#include <memory>

class FtpSession;
class QEventLoop;

// An FTP client on libcurl with blocking steps and one asynchronous download, as the Open
// sequence uses them. All steps share one control connection, kept alive in curl's connection
// cache between the steps; each step is one curl request on that connection:
//
//   Connect()          opens the control connection (through the SOCKS5 proxy when set: the host
//                      is resolved here and the proxy asked for the address; user name/password
//                      authentication with empty credentials is offered), reads
//                      the greeting, sends USER and, on 331, PASS (curl then sends PWD).
//   SetTransferType()  sends "TYPE I";              success: reply 200.
//   ChangeDirectory()  sends "CWD <HostDirName>";   success: reply 200, 250 or 257.
//   Size()             sends "SIZE <HostFileName>"; success: reply 213, its number is SizeResult.
//   StartDownload()    sends PASV (passive) or PORT (active), TYPE I, then
//                      "RETR <HostFileName>" relative to the directory of ChangeDirectory();
//                      the data go to LocalFileName. The client is busy until the final reply.
//   Quit()             sends "QUIT"; success: reply 221. The connection is closed afterwards.
//   Abort()            closes every connection locally; nothing is sent.
//
// TYPE, CWD, SIZE and QUIT go out as curl quote commands whose failure curl ignores, so a
// refused command keeps the connection and the step judges the server's own reply code. The
// download runs on curl's multi interface from the Qt event loop (socket notifiers and a timer);
// it ends as a time-out (426) when nothing arrives for StallLimit seconds. The local file is
// created (emptied) when the download starts and never through a symbolic link.
// A blocking step waits in a local event loop (the window stays usable) for at most Timeout
// seconds; when it runs out, or CancelStep() is called, the connections are closed and the
// status code is 426. Local failures set 500 (control connection socket error) and 550 (local
// file cannot be created, data connection cannot be opened). The password lives only here and
// is never logged or shown.
class FtpClient : public QObject {
    Q_OBJECT
public:
    enum TConnectionType { ftpDirect, ftpSocks5 };
    enum State { Idle, Busy };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // ---- Settings ------------------------------------------------------------------------
    QString LocalFileName() const { return localFileName_; }
    void setLocalFileName(const QString &name) { localFileName_ = name; }
    QString HostFileName() const { return hostFileName_; }
    void setHostFileName(const QString &name) { hostFileName_ = name; }
    QString HostDirName() const { return hostDirName_; }
    void setHostDirName(const QString &name) { hostDirName_ = name; }
    TConnectionType ConnectionType() const { return connectionType_; }
    // Choosing ftpSocks5 switches passive mode on.
    void setConnectionType(TConnectionType type);
    QString SocksServer() const { return socksServer_; }
    void setSocksServer(const QString &server) { socksServer_ = server; }
    QString SocksPort() const { return socksPort_; }
    void setSocksPort(const QString &port) { socksPort_ = port; }
    QString HostName() const { return hostName_; }
    void setHostName(const QString &name) { hostName_ = name; }
    QString Port() const { return port_; }
    void setPort(const QString &port) { port_ = port; }
    QString UserName() const { return userName_; }
    void setUserName(const QString &name) { userName_ = name; }
    void setPassWord(const QString &password) { passWord_ = password; }
    bool Passive() const { return passive_; }
    // Cannot switch passive mode off while the connection type is ftpSocks5.
    void setPassive(bool passive);
    // Seconds a blocking step may take.
    int Timeout() const { return timeoutSeconds_; }
    void setTimeout(int seconds) { timeoutSeconds_ = seconds; }
    // Seconds a download may go without receiving a byte before it ends as a time-out (426).
    int StallLimit() const { return stallSeconds_; }
    void setStallLimit(int seconds) { stallSeconds_ = seconds; }

    // ---- Operations ----------------------------------------------------------------------
    // True while the control connection is open.
    bool Connected() const;
    bool Connect();
    bool SetTransferType();
    bool ChangeDirectory();
    bool Size();
    // Starts the download and returns at once; the client is busy until it has ended.
    void StartDownload();
    bool Quit();
    void Abort();
    // Ends a running blocking step as on a time-out (used when the window closes meanwhile).
    void CancelStep();

    // ---- Values --------------------------------------------------------------------------
    State state() const { return busy_ ? Busy : Idle; }
    int StatusCode() const { return statusCode_; }
    qint64 ByteCount() const { return byteCount_; }
    qint64 SizeResult() const { return sizeResult_; }

signals:
    // The download has ended (the client is idle again); StatusCode() tells how.
    void downloadFinished();

private:
    friend class FtpSession;
    enum class StepKind { Connect, Command, Quit };
    // Runs one request on the control connection and waits for it; returns the reply code of
    // its last reply, or a local code.
    bool runStep(StepKind kind, const QByteArray &command, int okLow, int okHigh,
                 int okAlso1 = 0, int okAlso2 = 0);
    void downloadDone(int curlResult);
    void closeSession();

    QString localFileName_, hostFileName_, hostDirName_;
    TConnectionType connectionType_ = ftpDirect;
    QString socksServer_, socksPort_;
    QString hostName_, port_ = QStringLiteral("21");
    QString userName_, passWord_;
    bool passive_ = false;
    int timeoutSeconds_ = 15;
    int stallSeconds_ = 60;

    bool busy_ = false;
    int statusCode_ = 0;
    qint64 byteCount_ = 0;
    qint64 sizeResult_ = 0;

    std::unique_ptr<FtpSession> session_;
    // The local event loop of the blocking step under way, if any.
    QEventLoop *stepLoop_ = nullptr;
};
