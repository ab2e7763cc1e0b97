#pragma once

#include "commands/commands.h"

#include <QStringList>

namespace CFAdaptor {

// The command-line grammar: the argument list (program path first) in, the
// one command it names carried out, its result back.
CommandResult parseCLIArgumentsAndSTDIN(QStringList arguments);

// Prints the usage text on standard output.
void printHelp();

} // namespace CFAdaptor
