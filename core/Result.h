#pragma once

#include <QString>
#include <optional>
#include <utility>

// The one shape in which the subsystems report a failure: an optional code (an FTP reply code, an
// extraction error, a step) and one line in the user's language that says why. The caller puts the
// line under the message the user sees, or logs it; nothing else about a failure travels.
struct Failed {
    int code = 0;
    QString why;
};

// A value or the failure that prevented it. Result<> carries no value: success or a failure.
//   Result<FaultRecordsPtr> r = LoadYearFile(path);
//   if (!r) show(r.failure().why); else use(r.value());
template <typename T = void> class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failed failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only on success.
    const T &value() const { return *value_; }
    T &value() { return *value_; }
    // Only on failure.
    const Failed &failure() const { return failure_; }
    // The reason, or an empty text on success.
    QString why() const { return failure_.why; }

private:
    std::optional<T> value_;
    Failed failure_;
};

template <> class Result<void> {
public:
    Result() = default;
    Result(Failed failure) : failed_(true), failure_(std::move(failure)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Failed &failure() const { return failure_; }
    QString why() const { return failure_.why; }

private:
    bool failed_ = false;
    Failed failure_;
};
