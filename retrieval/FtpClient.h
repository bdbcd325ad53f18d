#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>

class FtpSession;

// An FTP client on libcurl whose steps block the calling thread: it is meant for a worker thread
// (YearFetch runs it on one), never for the user-interface thread. All steps share one control
// connection, kept alive in the connection cache of curl's multi handle between the steps; each
// step is one curl request on that connection:
//
//   Connect()          opens the control connection (through the SOCKS5 proxy when set: the host
//                      is resolved here and the proxy asked for the address; user name/password
//                      authentication with empty credentials is offered), reads
//                      the greeting, sends USER and, on 331, PASS (curl then sends PWD). With
//                      UseTls, "AUTH TLS" and the handshake come before USER, "PBSZ 0" and
//                      "PROT P" after PASS; a refusal or a certificate that does not verify ends
//                      the step before USER is sent.
//   SetTransferType()  sends "TYPE I";              success: reply 200.
//   ChangeDirectory()  sends "CWD <HostDirName>";   success: reply 200, 250 or 257.
//   Size()             sends "SIZE <HostFileName>"; success: reply 213, its number is SizeResult.
//   ModificationTime() sends "MDTM <HostFileName>"; success: reply 213, its time is MdtmResult.
//   Download()         sends PASV (passive) or PORT (active), TYPE I, then
//                      "RETR <HostFileName>" relative to the directory of ChangeDirectory();
//                      the data go to LocalFileName; returns once the transfer has ended.
//                      With ResumeFrom > 0 the local file keeps its first ResumeFrom bytes and
//                      curl asks SIZE and sends "REST <transferStart()>" before RETR; the bytes
//                      before ResumeFrom come again and must equal the file's, else the step
//                      ends as Failure::ResumeUntrusted; a server that refuses REST ends the
//                      step as Failure::RestRefused (connection closed both times). After
//                      Size(), a transfer that ends short of SizeResult() is ConnectionLost
//                      whatever the final reply.
//   Quit()             sends "QUIT"; success: reply 221. The connection is closed afterwards.
//   Abort()            closes every connection locally; nothing is sent.
//   Cancel()           callable from any thread: the step under way (or the next one) ends at
//                      once as Failure::Cancelled; the sockets are shut down under curl's feet so
//                      that no wait inside curl outlives it.
//
// TYPE, CWD, SIZE and QUIT go out as curl quote commands whose failure curl ignores, so a refused
// command keeps the connection and the step judges the server's own reply code. Each step is
// bounded by Timeout seconds (then 426, Failure::TimedOut). A download ends as stalled (426) when
// it brings fewer than StallBytes bytes in StallLimit seconds, and as oversize when it runs past
// SizeLimit bytes; the partial local file is left to the caller. The local file is refused unless
// it is a regular file or absent (a FIFO, a device or a symbolic link under the name never blocks
// or redirects the download). Local failures set 500 (control connection socket error) and 550
// (local file, data connection). The password lives only here and is never logged or shown.
class FtpClient {
public:
    enum TConnectionType { ftpDirect, ftpSocks5 };
    enum State { Idle, Busy };
    // Why the last step failed, beyond its code.
    enum class Failure {
        None,
        Cancelled,
        Refused,         // nobody listens at host:port
        HostNotFound,    // the name does not resolve
        ProxyFailed,     // the SOCKS5 proxy refused or could not be reached
        TimedOut,        // no answer within Timeout seconds
        LoginRefused,    // USER/PASS answered with an error
        Reply,           // the server refused the command: see LastReply()
        Stalled,         // the download brought too little for StallLimit seconds
        ConnectionLost,  // a connection closed before the transfer was complete
        Oversize,        // the download ran past SizeLimit
        LocalFile,       // the local file could not be created or written: see LocalErrno()
        NotRegularFile,  // something other than a regular file lies under the local name
        Protocol,        // any other failure of the protocol or the sockets
        TlsUnavailable,  // UseTls: the server refused AUTH TLS or PROT P
        TlsUntrusted,    // UseTls: the server's certificate did not verify
        TlsFailed,       // UseTls: the TLS handshake failed
        RestRefused,     // the server refused to resume a download (REST)
        ResumeUntrusted, // after REST the server sent other bytes than the local file's own
    };

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    // ---- Settings ------------------------------------------------------------------------
    QString LocalFileName() const { return localFileName_; }
    void setLocalFileName(const QString &name) { localFileName_ = name; }
    QString HostFileName() const { return hostFileName_; }
    void setHostFileName(const QString &name) { hostFileName_ = name; }
    QString HostDirName() const { return hostDirName_; }
    void setHostDirName(const QString &name) { hostDirName_ = name; }
    // Choosing ftpSocks5 switches passive mode on.
    void setConnectionType(TConnectionType type);
    QString SocksServer() const { return socksServer_; }
    void setSocksServer(const QString &server) { socksServer_ = server; }
    QString SocksPort() const { return socksPort_; }
    void setSocksPort(const QString &port) { socksPort_ = port; }
    QString HostName() const { return hostName_; }
    void setHostName(const QString &name) { hostName_ = name; }
    void setPort(const QString &port) { port_ = port; }
    void setUserName(const QString &name) { userName_ = name; }
    void setPassWord(const QString &password) { passWord_ = password; }
    bool Passive() const { return passive_; }
    // Cannot switch passive mode off while the connection type is ftpSocks5.
    void setPassive(bool passive);
    // Explicit TLS (AUTH TLS, PROT P) on the control and every data connection, never falling
    // back to clear text. The server's certificate is checked against the system's store and
    // the file SSL_CERT_FILE names, when set, and must name the host.
    void setUseTls(bool on) { useTls_ = on; }
    // Seconds a step may take.
    int Timeout() const { return timeoutSeconds_; }
    void setTimeout(int seconds) { timeoutSeconds_ = seconds; }
    // A download that brings fewer than StallBytes bytes in StallLimit seconds ends as stalled.
    int StallLimit() const { return stallSeconds_; }
    void setStallLimit(int seconds) { stallSeconds_ = seconds; }
    static constexpr long StallBytes = 1024;
    // Bytes a download may bring at most; < 0: no limit.
    void setSizeLimit(qint64 bytes) { sizeLimit_ = bytes; }
    // Bytes of the local file that the next Download() keeps and resumes after; 0: from the start.
    qint64 ResumeFrom() const { return resumeFrom_; }
    void setResumeFrom(qint64 bytes) { resumeFrom_ = qMax<qint64>(0, bytes); }
    // A resume asks for the last ResumeCheckBytes of the kept part again (REST before them) and
    // compares them with the local file before writing anything more.
    static constexpr qint64 ResumeCheckBytes = 4096;
    // The byte of the file the next Download() asks the server for (REST), and ByteCount()'s
    // start value.
    qint64 transferStart() const { return resumeFrom_ - qMin(resumeFrom_, ResumeCheckBytes); }
    // Called on the client's thread when the server's greeting has arrived (login follows).
    void setGreetingHandler(std::function<void()> handler) { onGreeting_ = std::move(handler); }
    // Called on the client's thread with each piece of a download once it is in the local file
    // (a resume's compared bytes excepted), in order, while the transfer goes on. It holds the
    // transfer up while it runs: it must return within a few milliseconds of a Cancel().
    void setDataTap(std::function<void(QByteArrayView)> tap) { dataTap_ = std::move(tap); }

    // ---- Operations (blocking; on one thread) ---------------------------------------------
    // True while the control connection is open.
    bool Connected() const;
    bool Connect();
    bool SetTransferType();
    bool ChangeDirectory();
    bool Size();
    bool ModificationTime();
    bool Download();
    // giveUp, when set, is asked every few milliseconds: true ends the wait for the reply.
    bool Quit(const std::function<bool()> &giveUp = {});
    void Abort();
    // Thread-safe; see above. Stays in force until ResetCancel().
    void Cancel();
    void ResetCancel() { cancelled_ = false; }
    bool Cancelled() const { return cancelled_; }

    // ---- Values --------------------------------------------------------------------------
    State state() const { return busy_ ? Busy : Idle; }
    int StatusCode() const { return statusCode_; }
    Failure failure() const { return failure_; }
    // The last reply line of the server (code and text), as received.
    QByteArray LastReply() const { return lastReply_; }
    // errno of a local file failure.
    int LocalErrno() const { return localErrno_; }
    // True when the last Download() opened its local file (a local failure came after that).
    bool LocalFileOpened() const { return localFileOpened_; }
    // Bytes of the current download's file so far (a resumed one starts at transferStart(), the
    // compared bytes counting as they arrive); readable from any thread.
    qint64 ByteCount() const { return byteCount_.load(std::memory_order_relaxed); }
    qint64 SizeResult() const { return sizeResult_; }
    // The time of the last ModificationTime(), "YYYYMMDDHHMMSS" (UTC); empty when unknown.
    QByteArray MdtmResult() const { return mdtmResult_; }
    // True when the last download brought all the announced bytes but the server withheld its
    // final reply past the step's time-out.
    bool FinalReplyMissing() const { return finalReplyMissing_; }

private:
    friend class FtpSession;
    enum class StepKind { Connect, Command, Quit };
    bool runStep(StepKind kind, const QByteArray &command, int okLow, int okHigh, int okAlso1 = 0,
                 int okAlso2 = 0, const std::function<bool()> &giveUp = {});
    void ensureSession();
    void closeSession();
    // "ftp://host:port/" followed by the escaped path.
    QByteArray serverUrl(const QByteArray &escapedPath) const;
    // Sorts a finished download by the local file's state (closed: written and closed cleanly),
    // curl's result and the server's reply.
    bool judgeDownload(bool cancelledRun, int curlCode, bool closed);
    bool fail(Failure failure, int code);
    Failure failureOf(int curlCode, bool duringConnect) const;

    QString localFileName_, hostFileName_, hostDirName_;
    TConnectionType connectionType_ = ftpDirect;
    QString socksServer_, socksPort_;
    QString hostName_, port_ = QStringLiteral("21");
    QString userName_, passWord_;
    bool passive_ = false;
    bool useTls_ = false;
    int timeoutSeconds_ = 15;
    int stallSeconds_ = 60;
    qint64 sizeLimit_ = -1;
    qint64 resumeFrom_ = 0;
    std::function<void()> onGreeting_;
    std::function<void(QByteArrayView)> dataTap_;

    bool busy_ = false;
    int statusCode_ = 0;
    Failure failure_ = Failure::None;
    QByteArray lastReply_;
    int localErrno_ = 0;
    bool localFileOpened_ = false;
    std::atomic<qint64> byteCount_{0};
    qint64 sizeResult_ = 0;
    bool sizeKnown_ = false;
    QByteArray mdtmResult_;
    bool finalReplyMissing_ = false;
    std::atomic<bool> cancelled_{false};

    // What Cancel() reaches from another thread: the multi handle to wake and the open sockets
    // to shut down, both kept by the session under this lock. A socket is listed by its number
    // and its inode: curl does not close every socket through the callback that unlists it, and
    // a number closed behind our back may already be another connection's (the next fetch's).
    struct CancelHub {
        std::mutex lock;
        void *multi = nullptr;
        std::map<int, ino_t> sockets;
    };
    // Shuts down the listed sockets that are still the ones opened under their numbers; hub_.lock
    // held.
    void shutDownListedSockets();
    CancelHub hub_;
    std::unique_ptr<FtpSession> session_;
};
