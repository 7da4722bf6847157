#pragma once

// The secret that a runtime started by this launcher sends first on its spectator-feed
// connection. The feed port on 127.0.0.1 is open to every local user; the token travels in the
// runtime's environment, which only this user can read.

#include <QByteArray>
#include <QString>

// The environment variable that carries the token to the runtime.
QString feedTokenVariable();

// 32 hexadecimal characters, drawn once per launcher process from the system's random source.
QByteArray feedToken();
