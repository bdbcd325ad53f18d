#include "retrieval/FtpClient.h"

#include "records/Cp1251.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes as the server expects them: the profile file's code page.
QByteArray serverBytes(const QString &text)
{
    if (std::optional<QByteArray> bytes = Cp1251::encode(text))
        return *bytes;
    return text.toUtf8();
}

bool hasLineBreakOrNul(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

void curlInitOnce()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

} // namespace

// One control connection: a curl multi handle driven from the Qt event loop, and the easy handle
// that every step reuses, so that curl keeps the connection in the multi handle's cache.
class FtpSession : public QObject {
public:
    explicit FtpSession(FtpClient *client) : client_(client)
    {
        curlInitOnce();
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &FtpSession::socketCallback);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &FtpSession::timerCallback);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { action(CURL_SOCKET_TIMEOUT, 0); });
        // curl 7.88 does not always announce the socket of an FTP data connection that is being
        // opened (the request then waits for its connect time-out). While a request runs, every
        // handle is therefore run and its sockets re-announced now and then.
        kick_.setInterval(20);
        connect(&kick_, &QTimer::timeout, this, [this] {
            int running = 0;
            // Deprecated in favour of socket actions, but the one call that re-announces the
            // sockets of every handle.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            curl_multi_socket_all(multi_, &running);
#pragma GCC diagnostic pop
            checkDone();
        });
    }

    ~FtpSession() override
    {
        // Make every socket fail at once, so that closing the cached connection cannot wait for
        // a reply to the QUIT curl would send.
        for (curl_socket_t fd : openSockets_)
            ::shutdown(fd, SHUT_RDWR);
        if (running_)
            curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        for (auto &entry : notifiers_) {
            delete entry.second.read;
            delete entry.second.write;
        }
        closeFile();
        curl_slist_free_all(quote_);
    }

    CURL *easy() const { return easy_; }
    bool running() const { return running_; }

    // True while the control connection's socket is open.
    bool controlOpen() const { return controlFd_ != CURL_SOCKET_BAD && openSockets_.count(controlFd_); }
    // The control connection is the one the connect request ended on.
    void rememberControlSocket() { controlFd_ = lastActiveSocket_; }

    void setQuote(const QByteArray &command)
    {
        curl_slist_free_all(quote_);
        quote_ = nullptr;
        if (!command.isEmpty())
            quote_ = curl_slist_append(nullptr, command.constData());
        curl_easy_setopt(easy_, CURLOPT_QUOTE, quote_);
    }

    // Starts the easy handle's request; done is called once it has ended.
    void start(std::function<void(CURLcode)> done)
    {
        done_ = std::move(done);
        lastCode_ = 0;
        sizeLine_.clear();
        running_ = true;
        curl_multi_add_handle(multi_, easy_);
        kick_.start();
    }

    bool openFile(const QString &name)
    {
        closeFile();
        // O_NOFOLLOW: a symbolic link planted under the local name must not redirect the data.
        fileFd_ = ::open(QFile::encodeName(name).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        return fileFd_ >= 0;
    }
    void closeFile()
    {
        if (fileFd_ >= 0)
            ::close(fileFd_);
        fileFd_ = -1;
    }

    int lastCode() const { return lastCode_; }
    const QByteArray &lastFinalLine() const { return lastFinalLine_; }
    bool writeFailed() const { return writeFailed_; }
    void resetWriteFailed() { writeFailed_ = false; }

private:
    struct Notifiers {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    void action(curl_socket_t fd, int events)
    {
        int running = 0;
        curl_multi_socket_action(multi_, fd, events, &running);
        checkDone();
    }

    void checkDone()
    {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_)
                continue;
            const CURLcode result = msg->data.result;
            // Asked before the handle lets go of its connection.
            curl_socket_t fd = CURL_SOCKET_BAD;
            lastActiveSocket_ = curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK ? fd : CURL_SOCKET_BAD;
            curl_multi_remove_handle(multi_, easy_);
            running_ = false;
            kick_.stop();
            if (done_) {
                // The callback may end the session; nothing of this object is touched after it.
                auto done = std::move(done_);
                done_ = nullptr;
                done(result);
                return;
            }
        }
    }

    static int socketCallback(CURL *, curl_socket_t fd, int what, void *userp, void *)
    {
        auto *self = static_cast<FtpSession *>(userp);
        if (what == CURL_POLL_REMOVE) {
            // Deleted now: the socket may be closed right after this call.
            auto it = self->notifiers_.find(fd);
            if (it != self->notifiers_.end()) {
                delete it->second.read;
                delete it->second.write;
                self->notifiers_.erase(it);
            }
            return 0;
        }
        Notifiers &n = self->notifiers_[fd];
        if (!n.read) {
            n.read = new QSocketNotifier(fd, QSocketNotifier::Read);
            QObject::connect(n.read, &QSocketNotifier::activated, self,
                             [self, fd] { self->action(fd, CURL_CSELECT_IN); });
            n.write = new QSocketNotifier(fd, QSocketNotifier::Write);
            QObject::connect(n.write, &QSocketNotifier::activated, self,
                             [self, fd] { self->action(fd, CURL_CSELECT_OUT); });
        }
        // Only the direction curl waits for; a write notifier left on would spin.
        n.read->setEnabled(what & CURL_POLL_IN);
        n.write->setEnabled(what & CURL_POLL_OUT);
        return 0;
    }

    static int timerCallback(CURLM *, long timeoutMs, void *userp)
    {
        auto *self = static_cast<FtpSession *>(userp);
        // Never call back into curl from here: a 0 fires from the event loop.
        if (timeoutMs < 0)
            self->timer_.stop();
        else
            self->timer_.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

public:
    static curl_socket_t openSocketCallback(void *clientp, curlsocktype, struct curl_sockaddr *address)
    {
        auto *self = static_cast<FtpSession *>(clientp);
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD)
            self->openSockets_.insert(fd);
        return fd;
    }

    static int closeSocketCallback(void *clientp, curl_socket_t fd)
    {
        auto *self = static_cast<FtpSession *>(clientp);
        self->openSockets_.erase(fd);
        return ::close(fd);
    }

    // Server replies, one line per call. A reply's code is taken from its last line; the lines
    // of a multi-line reply ("123-" ... "123 ") count as one reply.
    static size_t headerCallback(char *data, size_t size, size_t count, void *userp)
    {
        auto *self = static_cast<FtpSession *>(userp);
        const size_t length = size * count;
        QByteArray line(data, qsizetype(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const bool hasCode = line.size() >= 3 && std::isdigit(uchar(line[0])) &&
                             std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2]));
        const int code = hasCode ? line.left(3).toInt() : 0;
        if (self->multiLineCode_ != 0) {
            if (hasCode && code == self->multiLineCode_ && (line.size() == 3 || line[3] == ' ')) {
                self->multiLineCode_ = 0;
                self->finalReply(code, line);
            }
        } else if (hasCode) {
            if (line.size() > 3 && line[3] == '-')
                self->multiLineCode_ = code;
            else
                self->finalReply(code, line);
        }
        return length;
    }

    static size_t writeCallback(char *data, size_t size, size_t count, void *userp)
    {
        auto *self = static_cast<FtpSession *>(userp);
        const size_t length = size * count;
        size_t done = 0;
        while (done < length) {
            if (self->fileFd_ < 0) {
                self->writeFailed_ = true;
                return 0;
            }
            const ssize_t n = ::write(self->fileFd_, data + done, length - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                self->writeFailed_ = true;
                return 0;
            }
            done += size_t(n);
        }
        self->client_->byteCount_ += qint64(length);
        return length;
    }

private:
    void finalReply(int code, const QByteArray &line)
    {
        lastCode_ = code;
        lastFinalLine_ = line;
    }

    FtpClient *client_;
    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    QTimer timer_;
    QTimer kick_;
    std::map<curl_socket_t, Notifiers> notifiers_;
    std::set<curl_socket_t> openSockets_;
    curl_socket_t controlFd_ = CURL_SOCKET_BAD;
    curl_socket_t lastActiveSocket_ = CURL_SOCKET_BAD;
    std::function<void(CURLcode)> done_;
    bool running_ = false;
    curl_slist *quote_ = nullptr;
    int fileFd_ = -1;
    bool writeFailed_ = false;
    int lastCode_ = 0;
    int multiLineCode_ = 0;
    QByteArray lastFinalLine_;
    QByteArray sizeLine_;
};

FtpClient::FtpClient(QObject *parent) : QObject(parent) {}

FtpClient::~FtpClient()
{
    session_.reset();
    passWord_.fill(QChar(0));
}

void FtpClient::setConnectionType(TConnectionType type)
{
    connectionType_ = type;
    if (type == ftpSocks5)
        passive_ = true;
}

void FtpClient::setPassive(bool passive)
{
    passive_ = passive || connectionType_ == ftpSocks5;
}

bool FtpClient::Connected() const
{
    return session_ && session_->controlOpen();
}

void FtpClient::closeSession()
{
    session_.reset();
}

void FtpClient::Abort()
{
    // Inside a blocking step the step itself closes the connections once its loop has ended.
    if (stepLoop_) {
        stepLoop_->exit(1);
        return;
    }
    const bool wasBusy = busy_;
    closeSession();
    busy_ = false;
    if (wasBusy)
        emit downloadFinished();
}

void FtpClient::CancelStep()
{
    if (stepLoop_)
        stepLoop_->exit(1);
}

bool FtpClient::Connect()
{
    closeSession();
    return runStep(StepKind::Connect, QByteArray(), 230, 230);
}

bool FtpClient::SetTransferType()
{
    return runStep(StepKind::Command, QByteArrayLiteral("TYPE I"), 200, 200);
}

bool FtpClient::ChangeDirectory()
{
    // An empty directory is refused here, before anything is sent.
    if (hostDirName_.isEmpty())
        return false;
    return runStep(StepKind::Command, "CWD " + serverBytes(hostDirName_), 200, 200, 250, 257);
}

bool FtpClient::Size()
{
    if (!runStep(StepKind::Command, "SIZE " + serverBytes(hostFileName_), 213, 213))
        return false;
    const QByteArray line = session_->lastFinalLine();
    bool ok = false;
    const qint64 size = line.mid(4).trimmed().toLongLong(&ok);
    sizeResult_ = ok && size >= 0 ? size : 0;
    return true;
}

bool FtpClient::Quit()
{
    const bool ok = runStep(StepKind::Quit, QByteArrayLiteral("QUIT"), 221, 221);
    closeSession();
    return ok;
}

bool FtpClient::runStep(StepKind kind, const QByteArray &command, int okLow, int okHigh, int okAlso1,
                        int okAlso2)
{
    if (busy_)
        return false;
    if (hasLineBreakOrNul(command))
        return false;
    if (kind != StepKind::Connect && !Connected()) {
        statusCode_ = 500;
        return false;
    }
    if (!session_) {
        session_ = std::make_unique<FtpSession>(this);
        CURL *easy = session_->easy();
        QByteArray host = serverBytes(hostName_);
        if (host.contains(':') && !host.startsWith('['))
            host = '[' + host + ']';
        const QByteArray port = serverBytes(port_.isEmpty() ? QStringLiteral("21") : port_);
        const QByteArray url = "ftp://" + host + ':' + port + '/';
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_USERNAME, serverBytes(userName_).constData());
        QByteArray password = serverBytes(passWord_);
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        password.fill('\0');
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
        curl_easy_setopt(easy, CURLOPT_FTPPORT, passive_ ? nullptr : "-");
        if (connectionType_ == ftpSocks5 && !socksServer_.isEmpty()) {
            QByteArray proxyHost = serverBytes(socksServer_);
            if (proxyHost.contains(':') && !proxyHost.startsWith('['))
                proxyHost = '[' + proxyHost + ']';
            const QByteArray proxy = "socks5://" + proxyHost + ':' +
                                     (socksPort_.isEmpty() ? QByteArray("1080") : serverBytes(socksPort_));
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
            // User name and password authentication with empty credentials is offered; curl
            // always offers "no authentication" too, which a proxy may pick.
            curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, long(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, "");
        } else {
            // An empty proxy also keeps curl from taking one from the environment.
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        }
        curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 24L * 3600);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &FtpSession::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, session_.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FtpSession::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, session_.get());
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::openSocketCallback);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, session_.get());
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::closeSocketCallback);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, session_.get());
    }

    FtpSession *session = session_.get();
    CURL *easy = session->easy();
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 0L);
    // The leading "*" makes curl ignore a refusal; the step judges the reply itself.
    session->setQuote(command.isEmpty() ? QByteArray() : "*" + command);

    busy_ = true;
    bool finished = false;
    CURLcode result = CURLE_OK;
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    stepLoop_ = &loop;
    session->start([&](CURLcode code) {
        finished = true;
        result = code;
        if (guard)
            guard->exit(0);
    });
    QTimer::singleShot(timeoutSeconds_ * 1000, &loop, [&loop] { loop.exit(1); });
    if (!finished)
        loop.exec();
    stepLoop_ = nullptr;
    busy_ = false;

    if (!finished) {
        // Out of time (or cancelled): the connections are closed, as on any time-out.
        closeSession();
        statusCode_ = 426;
        return false;
    }

    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    const int reply = session->lastCode();
    if (result == CURLE_OPERATION_TIMEDOUT) {
        closeSession();
        statusCode_ = 426;
        return false;
    }
    if (kind == StepKind::Quit) {
        // The server closes the connection after its 221, which curl may report as an error.
        statusCode_ = reply != 0 ? reply : 500;
        return reply == 221;
    }
    if (kind == StepKind::Connect) {
        if (result == CURLE_OK) {
            session->rememberControlSocket();
            statusCode_ = 230;
            return true;
        }
        statusCode_ = reply >= 400 ? reply : 500;
        closeSession();
        return false;
    }
    if (newConnections > 0) {
        // The control connection was gone and curl opened a new one: the step's context (the
        // directory) is lost, so the step counts as a socket error.
        statusCode_ = 500;
        closeSession();
        return false;
    }
    if (result != CURLE_OK || reply == 0) {
        statusCode_ = reply >= 400 ? reply : 500;
        if (!session->controlOpen())
            closeSession();
        return false;
    }
    statusCode_ = reply;
    return (reply >= okLow && reply <= okHigh) || reply == okAlso1 || reply == okAlso2;
}

void FtpClient::StartDownload()
{
    if (busy_)
        return;
    byteCount_ = 0;
    busy_ = true;
    if (!Connected()) {
        statusCode_ = 500;
        QTimer::singleShot(0, this, [this] { downloadDone(-1); });
        return;
    }
    FtpSession *session = session_.get();
    const QByteArray file = serverBytes(hostFileName_);
    if (!session->openFile(localFileName_) || hasLineBreakOrNul(file) || file.isEmpty()) {
        statusCode_ = 550;
        QTimer::singleShot(0, this, [this] { downloadDone(-1); });
        return;
    }
    CURL *easy = session->easy();
    char *escaped = curl_easy_escape(easy, file.constData(), int(file.size()));
    QByteArray host = serverBytes(hostName_);
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    const QByteArray port = serverBytes(port_.isEmpty() ? QStringLiteral("21") : port_);
    const QByteArray url = "ftp://" + host + ':' + port + '/' + escaped;
    curl_free(escaped);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    session->setQuote(QByteArray());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds_));
    // curl reads the transfer's final reply synchronously once the data have arrived, so a
    // server that withholds it holds the event loop: that wait is kept to one step's time-out.
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMin(stallSeconds_, timeoutSeconds_)));
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, long(stallSeconds_) * 1000);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(stallSeconds_));
    session->resetWriteFailed();
    session->start([this](CURLcode code) { downloadDone(int(code)); });
}

void FtpClient::downloadDone(int curlResult)
{
    if (!busy_)
        return;
    FtpSession *session = session_.get();
    if (session && curlResult >= 0) {
        session->closeFile();
        const auto code = CURLcode(curlResult);
        const int reply = session->lastCode();
        // The data connection counts as a new connection here, so a lost control connection
        // cannot be told apart; it would show as the RETR reply outside the directory.
        switch (code) {
        case CURLE_OK:
            statusCode_ = reply;
            break;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            statusCode_ = 426;
            break;
        case CURLE_WRITE_ERROR:
            statusCode_ = 550;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
            statusCode_ = reply >= 400 ? reply : 550;
            break;
        default:
            statusCode_ = reply >= 400 ? reply : 500;
            break;
        }
    } else if (session) {
        session->closeFile();
    }
    busy_ = false;
    // Queued: a receiver may end this client, and this may run inside a curl callback chain.
    QMetaObject::invokeMethod(this, &FtpClient::downloadFinished, Qt::QueuedConnection);
}
