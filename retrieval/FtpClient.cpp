#include "retrieval/FtpClient.h"

#include "core/Log.h"
#include "records/Cp1251.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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

QByteArray bracketed(QByteArray host)
{
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    return host;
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

// One control connection: a curl multi handle (its connection cache keeps the control connection
// between the steps) and the easy handle that every step reuses. A request runs on the calling
// thread in a curl_multi_poll loop that Cancel() can wake from another thread.
class FtpSession {
public:
    explicit FtpSession(FtpClient *client) : client_(client)
    {
        curlInitOnce();
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        std::lock_guard guard(client_->hub_.lock);
        client_->hub_.multi = multi_;
    }

    ~FtpSession()
    {
        {
            // Make every socket fail at once, so that closing the cached connection cannot wait
            // for a reply to the QUIT curl would send.
            std::lock_guard guard(client_->hub_.lock);
            client_->shutDownListedSockets();
            client_->hub_.multi = nullptr;
        }
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        {
            // Every connection of the session is closed now. A socket still listed was closed
            // without the callback: its number is free and must not be shut down by a later
            // cancel (the fetch's destructor runs one).
            std::lock_guard guard(client_->hub_.lock);
            for (const auto &listed : client_->hub_.sockets)
                qCInfo(lcFtp) << "socket" << listed.first << "was closed without the callback";
            client_->hub_.sockets.clear();
        }
        closeFile();
        curl_slist_free_all(quote_);
    }

    CURL *easy() const { return easy_; }

    // True while the control connection's socket is open.
    bool controlOpen() const
    {
        std::lock_guard guard(client_->hub_.lock);
        return controlFd_ != CURL_SOCKET_BAD && client_->hub_.sockets.count(controlFd_);
    }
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

    enum class Outcome { Done, Cancelled, OutOfTime, GaveUp };

    // Runs the easy handle's request until it ends, the deadline passes, the client is cancelled
    // or giveUp says so. result is curl's code when Done.
    Outcome run(Clock::time_point deadline, const std::function<bool()> &giveUp, CURLcode &result)
    {
        lastCode_ = 0;
        multiLineCode_ = 0;
        curl_multi_add_handle(multi_, easy_);
        Outcome outcome = Outcome::Done;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            bool finished = false;
            int left = 0;
            while (CURLMsg *msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                    finished = true;
                    result = msg->data.result;
                }
            }
            if (finished)
                break;
            if (client_->cancelled_) {
                outcome = Outcome::Cancelled;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                outcome = Outcome::OutOfTime;
                break;
            }
            if (giveUp && giveUp()) {
                outcome = Outcome::GaveUp;
                break;
            }
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Short slices: curl does not always hand over the passive data socket while it
            // connects, and a long wait then holds the transfer back until it times out.
            const int wait = int(std::min<qint64>(remaining + 1, giveUp ? 20 : 10));
            curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
        }
        // Asked before the handle lets go of its connection.
        curl_socket_t fd = CURL_SOCKET_BAD;
        lastActiveSocket_ =
            curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK ? fd : CURL_SOCKET_BAD;
        curl_multi_remove_handle(multi_, easy_);
        return outcome;
    }

    // Creates (empties) the local file. Anything but a regular file or nothing under the name is
    // refused without being opened, and the open itself neither follows a link nor waits for a
    // reader of a FIFO planted meanwhile.
    // With keep > 0 the file's first keep bytes stay (a resumed download) and writing goes on
    // after them; a file shorter than keep is refused.
    bool openFile(const QString &name, qint64 keep = 0)
    {
        closeFile();
        const QByteArray path = QFile::encodeName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            notRegular_ = true;
            return false;
        }
        fileFd_ = ::open(path.constData(),
                         (keep > 0 ? O_RDWR : O_WRONLY | O_TRUNC) | O_CREAT | O_CLOEXEC |
                             O_NOFOLLOW | O_NONBLOCK,
                         0644);
        if (fileFd_ < 0) {
            writeErrno_ = errno;
            notRegular_ = writeErrno_ == ELOOP || writeErrno_ == ENXIO;
            return false;
        }
        if (::fstat(fileFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            notRegular_ = true;
            closeFile();
            return false;
        }
        if (keep > 0 && (st.st_size < keep || ::ftruncate(fileFd_, off_t(keep)) != 0 ||
                         ::lseek(fileFd_, 0, SEEK_END) != off_t(keep))) {
            writeErrno_ = st.st_size < keep ? ENOENT : errno;
            closeFile();
            return false;
        }
        ::fcntl(fileFd_, F_SETFL, ::fcntl(fileFd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }
    bool closeFile()
    {
        bool ok = true;
        if (fileFd_ >= 0 && ::close(fileFd_) != 0 && !writeErrno_) {
            writeErrno_ = errno;
            ok = false;
        }
        fileFd_ = -1;
        return ok;
    }

    // A resumed download asks for the last bytes of the local file again: they must come back
    // as they are before anything is written after them. Reads them from the open file.
    bool expectOverlap(qint64 bytes)
    {
        overlap_.resize(qsizetype(bytes));
        overlapSeen_ = 0;
        const off_t end = ::lseek(fileFd_, 0, SEEK_END);
        if (bytes == 0 || (end >= bytes && ::pread(fileFd_, overlap_.data(), size_t(bytes),
                                                   end - off_t(bytes)) == ssize_t(bytes)))
            return true;
        writeErrno_ = errno ? errno : EIO;
        return false;
    }

    int lastCode() const { return lastCode_; }
    const QByteArray &lastFinalLine() const { return lastFinalLine_; }
    void resetDownload()
    {
        writeErrno_ = 0;
        oversize_ = false;
        notRegular_ = false;
        overlapMismatch_ = false;
        overlap_.clear();
        overlapSeen_ = 0;
    }
    bool overlapMismatch() const { return overlapMismatch_; }
    int writeErrno() const { return writeErrno_; }
    bool oversize() const { return oversize_; }
    bool notRegular() const { return notRegular_; }
    void expectGreeting() { greetingPending_ = true; }

    static curl_socket_t openSocketCallback(void *clientp, curlsocktype,
                                            struct curl_sockaddr *address)
    {
        auto *self = static_cast<FtpSession *>(clientp);
        const curl_socket_t fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        struct stat st {};
        if (fd != CURL_SOCKET_BAD && ::fstat(fd, &st) == 0) {
            std::lock_guard guard(self->client_->hub_.lock);
            self->client_->hub_.sockets[fd] = st.st_ino;
            // Opened after a cancel: fails at once.
            if (self->client_->cancelled_)
                ::shutdown(fd, SHUT_RDWR);
        }
        return fd;
    }

    static int closeSocketCallback(void *clientp, curl_socket_t fd)
    {
        auto *self = static_cast<FtpSession *>(clientp);
        // Under the lock: Cancel() must never shut down a number already reused elsewhere.
        std::lock_guard guard(self->client_->hub_.lock);
        self->client_->hub_.sockets.erase(fd);
        return ::close(fd);
    }

    // Ends waits inside curl (the final reply of a transfer) once the client is cancelled.
    static int progressCallback(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto *self = static_cast<FtpSession *>(clientp);
        return self->client_->cancelled_ ? 1 : 0;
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
        FtpClient *client = self->client_;
        const size_t length = size * count;
        const qint64 received = client->byteCount_.load(std::memory_order_relaxed);
        if (client->sizeLimit_ >= 0 && received + qint64(length) > client->sizeLimit_) {
            self->oversize_ = true;
            return 0;
        }
        size_t done = 0;
        // The overlap of a resumed download is compared, not written.
        if (self->overlapSeen_ < self->overlap_.size()) {
            const size_t compared =
                std::min(length, size_t(self->overlap_.size() - self->overlapSeen_));
            if (std::memcmp(data, self->overlap_.constData() + self->overlapSeen_, compared) != 0) {
                self->overlapMismatch_ = true;
                return 0;
            }
            self->overlapSeen_ += qsizetype(compared);
            done = compared;
        }
        const size_t fresh = done;
        while (done < length) {
            if (self->fileFd_ < 0)
                return 0;
            const ssize_t n = ::write(self->fileFd_, data + done, length - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                self->writeErrno_ = errno;
                return 0;
            }
            done += size_t(n);
        }
        client->byteCount_.store(received + qint64(length), std::memory_order_relaxed);
        if (client->dataTap_ && fresh < length)
            client->dataTap_(QByteArrayView(data + fresh, qsizetype(length - fresh)));
        return length;
    }

private:
    void finalReply(int code, const QByteArray &line)
    {
        lastCode_ = code;
        lastFinalLine_ = line;
        if (greetingPending_ && code == 220) {
            greetingPending_ = false;
            if (client_->onGreeting_)
                client_->onGreeting_();
        }
    }

    FtpClient *client_;
    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    curl_socket_t controlFd_ = CURL_SOCKET_BAD;
    curl_socket_t lastActiveSocket_ = CURL_SOCKET_BAD;
    curl_slist *quote_ = nullptr;
    int fileFd_ = -1;
    int writeErrno_ = 0;
    bool oversize_ = false;
    bool notRegular_ = false;
    QByteArray overlap_;
    qsizetype overlapSeen_ = 0;
    bool overlapMismatch_ = false;
    bool greetingPending_ = false;
    int lastCode_ = 0;
    int multiLineCode_ = 0;
    QByteArray lastFinalLine_;
};

FtpClient::FtpClient() = default;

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
    closeSession();
    busy_ = false;
}

void FtpClient::Cancel()
{
    std::lock_guard guard(hub_.lock);
    cancelled_ = true;
    if (hub_.multi)
        curl_multi_wakeup(static_cast<CURLM *>(hub_.multi));
    shutDownListedSockets();
}

void FtpClient::shutDownListedSockets()
{
    for (const auto &[fd, inode] : hub_.sockets) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode)
            ::shutdown(fd, SHUT_RDWR);
    }
}

bool FtpClient::fail(Failure failure, int code)
{
    failure_ = failure;
    statusCode_ = code;
    return false;
}

FtpClient::Failure FtpClient::failureOf(int curlCode, bool duringConnect) const
{
    const bool proxy = connectionType_ == ftpSocks5 && !socksServer_.isEmpty();
    switch (CURLcode(curlCode)) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_ABORTED_BY_CALLBACK:
        return cancelled_ ? Failure::Cancelled : Failure::Protocol;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::HostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return Failure::ProxyFailed;
    case CURLE_COULDNT_CONNECT:
        return proxy && duringConnect ? Failure::ProxyFailed
                                      : (duringConnect ? Failure::Refused : Failure::Protocol);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return Failure::TimedOut;
    case CURLE_LOGIN_DENIED:
        return Failure::LoginRefused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return Failure::ConnectionLost;
    case CURLE_USE_SSL_FAILED:
        return Failure::TlsUnavailable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return Failure::TlsUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
        return Failure::TlsFailed;
    default:
        return Failure::Protocol;
    }
}

bool FtpClient::Connect()
{
    closeSession();
    // A line end in any of these would add commands of its own: nothing is sent.
    for (const QString *text :
         {&hostName_, &port_, &userName_, &passWord_, &socksServer_, &socksPort_}) {
        if (text->contains(QLatin1Char('\r')) || text->contains(QLatin1Char('\n')) ||
            text->contains(QChar(0))) {
            lastReply_.clear();
            return fail(Failure::Protocol, 500);
        }
    }
    return runStep(StepKind::Connect, QByteArray(), 230, 230);
}

bool FtpClient::SetTransferType()
{
    return runStep(StepKind::Command, QByteArrayLiteral("TYPE I"), 200, 200);
}

bool FtpClient::ChangeDirectory()
{
    // An empty directory is refused here, before anything is sent.
    if (hostDirName_.isEmpty()) {
        lastReply_.clear();
        return fail(Failure::Reply, statusCode_);
    }
    return runStep(StepKind::Command, "CWD " + serverBytes(hostDirName_), 200, 200, 250, 257);
}

bool FtpClient::Size()
{
    sizeKnown_ = false;
    if (!runStep(StepKind::Command, "SIZE " + serverBytes(hostFileName_), 213, 213))
        return false;
    bool ok = false;
    const qint64 size = lastReply_.mid(4).trimmed().toLongLong(&ok);
    sizeKnown_ = ok && size >= 0;
    sizeResult_ = sizeKnown_ ? size : 0;
    return true;
}

bool FtpClient::ModificationTime()
{
    mdtmResult_.clear();
    if (!runStep(StepKind::Command, "MDTM " + serverBytes(hostFileName_), 213, 213))
        return false;
    // "213 YYYYMMDDHHMMSS[.sss]"; anything else counts as unknown.
    const QByteArray value = lastReply_.mid(4).trimmed();
    const QByteArray digits = value.left(14);
    if (digits.size() == 14 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(uchar(c)); }))
        mdtmResult_ = value.left(qMin<qsizetype>(value.size(), 18));
    return true;
}

bool FtpClient::Quit(const std::function<bool()> &giveUp)
{
    const bool ok = runStep(StepKind::Quit, QByteArrayLiteral("QUIT"), 221, 221, 0, 0, giveUp);
    closeSession();
    return ok;
}

namespace {

// The FTP dialogue for the support log: commands sent and replies received, one line each. The
// argument of PASS is never written.
int logDialogue(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN)
        return 0;
    QByteArray text(data, qsizetype(size));
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const bool sent = type == CURLINFO_HEADER_OUT;
    if (sent && text.left(5).toUpper() == "PASS ")
        text = "PASS ****";
    qCInfo(lcFtp).noquote() << (sent ? "> " : "< ") + QString::fromLatin1(text);
    return 0;
}

} // namespace

QByteArray FtpClient::serverUrl(const QByteArray &escapedPath) const
{
    const QByteArray host = bracketed(serverBytes(hostName_));
    const QByteArray port = serverBytes(port_.isEmpty() ? QStringLiteral("21") : port_);
    return "ftp://" + host + ':' + port + '/' + escapedPath;
}

void FtpClient::ensureSession()
{
    if (session_)
        return;
    session_ = std::make_unique<FtpSession>(this);
    CURL *easy = session_->easy();
    curl_easy_setopt(easy, CURLOPT_URL, serverUrl(QByteArray()).constData());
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
        const QByteArray proxy =
            "socks5://" + bracketed(serverBytes(socksServer_)) + ':' +
            (socksPort_.isEmpty() ? QByteArray("1080") : serverBytes(socksPort_));
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
        // User name and password authentication with empty credentials is offered; curl always
        // offers "no authentication" too, which a proxy may pick.
        curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, "");
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, "");
    } else {
        // An empty proxy also keeps curl from taking one from the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (useTls_) {
        // Explicit TLS on an ftp:// URL; CURLUSESSL_ALL fails the request rather than go on in
        // the clear, and covers the data connections (PROT P).
        curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl reads no environment for its CA bundle (the curl program does): the file
        // SSL_CERT_FILE names takes the bundle's place, the system's CA folder stays in use.
        if (const QByteArray caFile = qgetenv("SSL_CERT_FILE"); !caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 24L * 3600);
    if (lcFtp().isInfoEnabled()) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &logDialogue);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &FtpSession::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, session_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FtpSession::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, session_.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &FtpSession::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, session_.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::openSocketCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, session_.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::closeSocketCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, session_.get());
}

bool FtpClient::runStep(StepKind kind, const QByteArray &command, int okLow, int okHigh,
                        int okAlso1, int okAlso2, const std::function<bool()> &giveUp)
{
    lastReply_.clear();
    failure_ = Failure::None;
    if (busy_ || hasLineBreakOrNul(command))
        return fail(Failure::Protocol, statusCode_);
    if (cancelled_)
        return fail(Failure::Cancelled, 426);
    if (kind != StepKind::Connect && !Connected())
        return fail(Failure::ConnectionLost, 500);
    ensureSession();

    FtpSession *session = session_.get();
    CURL *easy = session->easy();
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 0L);
    // The leading "*" makes curl ignore a refusal; the step judges the reply itself.
    session->setQuote(command.isEmpty() ? QByteArray() : "*" + command);
    if (kind == StepKind::Connect)
        session->expectGreeting();

    busy_ = true;
    CURLcode result = CURLE_OK;
    const auto outcome =
        session->run(Clock::now() + std::chrono::seconds(timeoutSeconds_), giveUp, result);
    busy_ = false;
    lastReply_ = session->lastFinalLine();
    const int reply = session->lastCode();

    if (outcome != FtpSession::Outcome::Done) {
        // Out of time, given up or cancelled: the connections are closed, as on any time-out.
        closeSession();
        return fail(outcome == FtpSession::Outcome::Cancelled ? Failure::Cancelled
                                                              : Failure::TimedOut,
                    426);
    }
    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    const Failure curlFailure = failureOf(result, kind == StepKind::Connect);
    if (curlFailure == Failure::TimedOut || curlFailure == Failure::Cancelled) {
        closeSession();
        return fail(curlFailure, 426);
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
        closeSession();
        // With TLS required, a 530 may answer AUTH TLS, before any user name was sent: the
        // TLS failure curl reports then says what happened.
        const bool tlsFailure = curlFailure == Failure::TlsUnavailable ||
                                curlFailure == Failure::TlsUntrusted ||
                                curlFailure == Failure::TlsFailed;
        const bool loginRefused =
            !tlsFailure && (reply == 530 || curlFailure == Failure::LoginRefused);
        return fail(loginRefused ? Failure::LoginRefused : curlFailure, reply >= 400 ? reply : 500);
    }
    if (newConnections > 0) {
        // The control connection was gone and curl opened a new one: the step's context (the
        // directory) is lost, so the step counts as a socket error.
        closeSession();
        return fail(Failure::ConnectionLost, 500);
    }
    if (result != CURLE_OK || reply == 0) {
        if (!session->controlOpen())
            closeSession();
        return fail(curlFailure == Failure::None ? Failure::ConnectionLost : curlFailure,
                    reply >= 400 ? reply : 500);
    }
    statusCode_ = reply;
    if ((reply >= okLow && reply <= okHigh) || reply == okAlso1 || reply == okAlso2)
        return true;
    return fail(Failure::Reply, reply);
}

bool FtpClient::Download()
{
    lastReply_.clear();
    failure_ = Failure::None;
    finalReplyMissing_ = false;
    localErrno_ = 0;
    localFileOpened_ = false;
    byteCount_ = 0;
    if (busy_)
        return fail(Failure::Protocol, statusCode_);
    if (cancelled_)
        return fail(Failure::Cancelled, 426);
    if (!Connected())
        return fail(Failure::ConnectionLost, 500);
    FtpSession *session = session_.get();
    session->resetDownload();
    const QByteArray file = serverBytes(hostFileName_);
    if (hasLineBreakOrNul(file) || file.isEmpty())
        return fail(Failure::Protocol, 550);
    if (!session->openFile(localFileName_, resumeFrom_) ||
        !session->expectOverlap(resumeFrom_ - transferStart())) {
        localErrno_ = session->writeErrno();
        session->closeFile();
        return fail(session->notRegular() ? Failure::NotRegularFile : Failure::LocalFile, 550);
    }
    localFileOpened_ = true;
    CURL *easy = session->easy();
    char *escaped = curl_easy_escape(easy, file.constData(), int(file.size()));
    const QByteArray url = serverUrl(escaped);
    curl_free(escaped);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    session->setQuote(QByteArray());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds_));
    // The final reply after the data is bounded by the step's time-out.
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, long(stallSeconds_) * 1000);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, StallBytes / std::max(1, stallSeconds_) + 1);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(stallSeconds_));
    // curl sends REST only on the path that asks SIZE first, which ignoring the content length
    // skips.
    byteCount_ = transferStart();
    curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(transferStart()));
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, transferStart() > 0 ? 0L : 1L);

    busy_ = true;
    CURLcode result = CURLE_OK;
    const auto outcome = session->run(Clock::time_point::max(), {}, result);
    busy_ = false;
    curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    const bool closed = session->closeFile();
    lastReply_ = session->lastFinalLine();
    return judgeDownload(outcome == FtpSession::Outcome::Cancelled, result, closed);
}

bool FtpClient::judgeDownload(bool cancelledRun, int curlCode, bool closed)
{
    FtpSession *session = session_.get();
    const auto result = CURLcode(curlCode);
    const int reply = session->lastCode();
    const qint64 received = ByteCount();

    if (cancelledRun || (result == CURLE_ABORTED_BY_CALLBACK && cancelled_)) {
        closeSession();
        return fail(Failure::Cancelled, 426);
    }
    if (session->oversize()) {
        closeSession();
        return fail(Failure::Oversize, 550);
    }
    if (session->overlapMismatch()) {
        // After REST the server sent other bytes than the file's own: nothing after them can be
        // trusted either.
        closeSession();
        return fail(Failure::ResumeUntrusted, 550);
    }
    if (session->writeErrno() || !closed) {
        localErrno_ = session->writeErrno();
        closeSession();
        return fail(Failure::LocalFile, 550);
    }
    switch (result) {
    case CURLE_OK:
        statusCode_ = reply;
        // Fewer bytes than announced is a broken transfer, whatever the final reply says (a
        // data connection cut short, a TLS data connection closed without its TLS close).
        if (sizeKnown_ && received < sizeResult_ && reply >= 200 && reply <= 299)
            return fail(Failure::ConnectionLost, 426);
        if (reply >= 200 && reply <= 299)
            return true;
        return fail(reply == 426 ? Failure::ConnectionLost : Failure::Reply, reply);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        if (sizeResult_ > 0 && received == sizeResult_ && reply == 150) {
            // Every announced byte is here and the data connection has closed; only the final
            // reply is missing. The archive's own checks judge the data.
            finalReplyMissing_ = true;
            closeSession();
            statusCode_ = 426;
            return true;
        }
        closeSession();
        return fail(received > 0 || reply == 150 ? Failure::Stalled : Failure::TimedOut, 426);
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
        closeSession();
        return fail(Failure::RestRefused, reply >= 400 ? reply : 500);
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
        if (!session->controlOpen())
            closeSession();
        return fail(Failure::Protocol, reply >= 400 ? reply : 550);
    default: {
        if (!session->controlOpen())
            closeSession();
        Failure kind = failureOf(result, false);
        if (reply == 426 || (reply >= 400 && received > 0))
            kind = Failure::ConnectionLost;
        else if (reply >= 400)
            kind = Failure::Reply;
        return fail(kind, reply >= 400 ? reply : 500);
    }
    }
}
