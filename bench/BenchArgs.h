#pragma once

#include <QByteArray>
#include <QList>

// A bench's command line: plain numbers (the sizes to run) and options "--name=number".
class BenchArgs {
public:
    BenchArgs(int argc, char **argv)
    {
        for (int i = 1; i < argc; ++i)
            args_.append(QByteArray(argv[i]));
    }
    // The numbers given, or fallback when none is.
    QList<qint64> sizes(const QList<qint64> &fallback) const
    {
        QList<qint64> sizes;
        for (const QByteArray &arg : args_)
            if (!arg.startsWith("--"))
                sizes.append(arg.toLongLong());
        return sizes.isEmpty() ? fallback : sizes;
    }
    // The value of "--name=…", or fallback when it is not given.
    qint64 option(const QByteArray &name, qint64 fallback) const
    {
        const QByteArray prefix = "--" + name + "=";
        for (const QByteArray &arg : args_)
            if (arg.startsWith(prefix))
                return arg.mid(prefix.size()).toLongLong();
        return fallback;
    }

private:
    QList<QByteArray> args_;
};
