#pragma once
// The failures of the component layer and the program: each carries the message
// the standard report shows to the user.

#include <QString>
#include <stdexcept>

class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {}
    const QString &Message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A file or directory could not be read, entered or opened.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

// A component was asked to hold more than it can.
class EOutOfResources : public Exception
{
public:
    using Exception::Exception;
};
