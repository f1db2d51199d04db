// The program's options, given before or after the verb: declared once on
// the parser, filling the invocation; each verb's command says which of
// them it uses (its help lists those) and which it refuses.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/Command.h"

namespace bootload::cli {

void AddProgramOptions(CLI::App& app, Invocation& in);

}  // namespace bootload::cli
