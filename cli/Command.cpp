/*
 * Turns what a verb's Does object reports about it into two texts: why an option is refused, and
 * the footer of the verb's help.
 */
#include "cli/Command.h"

#include "cli/Verbs.h"

namespace bootload::cli {

std::vector<OptionRefusal> ScanOnlyRefusals() {
    return {{"--hosts-out", "--hosts-out applies to scan only"},
            {"--rate", "--rate applies to scan only"},
            {"--tries", "--tries applies to scan only"}};
}

std::string RefusedOption(const Verb& verb, const Invocation& in) {
    // The first match wins, so the list's order decides which text is returned; an Applies test,
    // where set, replaces the plain check for the option.
    for (const OptionRefusal& r : verb.Does->Refuses(verb))
        if (r.Applies != nullptr ? r.Applies(in) : in.Has(r.Option)) return r.Text;
    return {};
}

std::string VerbFooter(const Verb& verb, const CLI::App& program) {
    const std::set<std::string_view> uses = verb.Does->Uses(verb);
    std::vector<const CLI::Option*> options;
    // Keeps the program's order; the set only selects by name.
    for (const CLI::Option* option : program.get_options())
        if (uses.count(option->get_name()) > 0) options.push_back(option);
    std::string text;
    // With another kind of formatter the cast gives null, and the footer starts at the exit
    // status.
    if (const auto* formatter = dynamic_cast<const CLI::Formatter*>(program.get_formatter().get());
        formatter != nullptr && !options.empty()) {
        text = formatter->make_group("Options of bootload for " + std::string(verb.Name) + ", before or after it",
                                     false, options);
        if (text.rfind('\n', 0) == 0) text.erase(0, 1);  // the group's own blank line comes before the footer already
        text += "\n";
    }
    return text.append("Exit status:\n")
        .append(verb.Does->ExitCodes(verb))
        .append("\nExample:\n  ")
        .append(verb.Does->Example(verb));
}

}  // namespace bootload::cli
