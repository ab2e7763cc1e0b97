#pragma once

#include "commands/commands.h"

#include <QStringList>

namespace CFAdaptor {

// The command-line grammar: the argument list (program path first) in, the
// one command it names carried out, its result back.
CommandResult parseCLIArgumentsAndSTDIN(QStringList arguments);

// The usage text, ending with a line feed: the result of "help".
QString helpText();

} // namespace CFAdaptor
