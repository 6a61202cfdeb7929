// Registering the store's commands with CLI11.
#include "StoreOptions.h"

#include <algorithm>
#include <cstring>

#include <CLI/CLI.hpp>

#include "px3700/service/Values.h"
#include "px3700/store/Store.h"

namespace px3700::service {

namespace {

using What = StoreInvocation::What;

CLI::Validator Int32() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!px3700::service::ParseInt32(text))
                return text + " is not a whole number from -2147483648 to 2147483647";
            return {};
        },
        "");
}

CLI::App* Command(CLI::App& parent, const char* name, const char* help, StoreInvocation& values,
                  bool& chosen, What what) {
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->fallthrough();
    sub->callback([&values, &chosen, what] {
        values.what = what;
        chosen = true;
    });
    return sub;
}

CLI::App* Group(CLI::App& parent, const char* name, const char* help) {
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->fallthrough();
    sub->require_subcommand(0, 1);
    return sub;
}

} // namespace

void AddStoreCommands(CLI::App& app, StoreInvocation& v, bool& chosen) {
    // An empty --store (an unset variable in a script) names no store: taking
    // the default for it would write to another database than meant.
    app.add_option("--store", v.store,
                   std::string("the store: a SQLite file, or a postgresql:// URL (default ") +
                       kDefaultStore + " in the working folder)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text.empty() ? "is empty: give the store's file or URL, or leave "
                                      "--store out for the default"
                                    : "";
            },
            ""));

    CLI::App* allow = Group(app, "allow", "the allow list in the store");
    CLI::App* import = Command(*allow, "import", "add or replace the cards of a CSV file", v,
                               chosen, What::allow_import);
    import->add_option("FILE", v.file, "card,TPR,PNR,message[,valid_from,valid_until,note]")
        ->required();
    import->add_flag("--replace", v.replace, "the file becomes the whole allow list");
    import
        ->add_flag("--allow-empty", v.allowEmpty,
                   "with --replace, a file that lists no card empties the allow list (every "
                   "card is refused)")
        ->needs("--replace");
    CLI::App* add = Command(*allow, "add", "allow one card", v, chosen, What::allow_add);
    add->add_option("CARD", v.card, "the card code")->required()->check(Int32());
    add->add_option("--TPR", v.TPR, "sent with the admission (default 0)")->check(Int32());
    add->add_option("--PNR", v.PNR, "sent with the admission (default 0)")->check(Int32());
    add->add_option("--message", v.message, "the text shown with the admission");
    add->add_option("--from", v.validFrom, "valid from this date or time (default: always)");
    add->add_option("--until", v.validUntil,
                    "valid until this time; a date alone includes that day (default: always)");
    add->add_option("--note", v.note, "a note for people, never sent");
    Command(*allow, "remove", "take one card off the list", v, chosen, What::allow_remove)
        ->add_option("CARD", v.card, "the card code")
        ->required()
        ->check(Int32());
    Command(*allow, "list", "every card of the list", v, chosen, What::allow_list);

    CLI::App* transits = Group(app, "transits", "the stored transits");
    CLI::App* exp = Command(*transits, "export", "write the stored transits on stdout", v, chosen,
                            What::transits_export);
    exp->add_option("--since", v.since, "received at or after this date or time");
    exp->add_option("--until", v.until, "received before this time; a date alone includes it");
    exp->add_option("--format", v.format, "csv (the default) or jsonl (the default with --json)");

    Command(app, "status", "each line and terminal of the store: state, last transit, today", v,
            chosen, What::status)
        ->add_flag("--all", v.all,
                   "also the lines no longer polled (past polls, lines taken out of the site)");

    CLI::App* serve = Command(app, "serve", "run the site's lines as a service until SIGTERM", v,
                              chosen, What::serve);
    serve->add_option("--config", v.file, "the site's configuration (JSON)")->required();
    serve
        ->add_option_function<std::string>(
            "--log-format",
            [&v](const std::string& format) {
                v.logFormat = format == "json" ? LogFormat::json : LogFormat::text;
            },
            "text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
}

void HideStorePassword(int argc, char** argv, const std::string& location) {
    if (location.empty())
        return;
    for (int i = 1; i < argc; ++i) {
        const std::size_t size = std::strlen(argv[i]);
        const std::string masked = store::Masked(argv[i], location);
        if (masked == argv[i])
            continue;
        std::memset(argv[i], 0, size);
        std::memcpy(argv[i], masked.data(), std::min(size, masked.size()));
    }
}

} // namespace px3700::service
