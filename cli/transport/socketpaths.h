#pragma once

#include <QString>

#include <sys/types.h>

// The agent's socket paths. The tool tries the first, then the fallback; an
// agent listens on the first when it runs as root and on the fallback
// otherwise. Header only, so that the stand-in agent shares them without
// linking the transport.
namespace CFAdaptor {
namespace SocketPaths {

inline QString first()
{
    return QStringLiteral("/tmp/cfipc0");
}

inline QString fallback()
{
    return QStringLiteral("/tmp/cfipc_nonroot0");
}

inline QString listenedOnBy(uid_t user)
{
    return user == 0 ? first() : fallback();
}

} // namespace SocketPaths
} // namespace CFAdaptor
