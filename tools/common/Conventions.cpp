/*
 * Renders text from a CLI::App tree without parsing a command line. ManPage writes its sections
 * into one stream, through helpers that recurse over the subcommands and pass help texts through
 * Roff, while BashCompletion walks the same tree breadth-first with a growing list. Suggest ranks
 * candidates by Distance, and HasFlag scans the raw arguments, so neither needs the tree. Nothing
 * is kept between calls.
 */
#include "Conventions.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

namespace px3700::tools {

namespace {

// Text as roff takes it: a backslash doubled, a leading dot or quote escaped,
// the hyphen-minus of an option kept as one.
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // roff reads a line that begins with a dot or a quote as a request; the zero-width \& in
        // front makes it plain text.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// An empty group is how CLI11 hides an option. Help is left out of the page too, but LongNames
// keeps it for completion.
bool Shown(const CLI::Option* o) {
    return !o->get_group().empty() && o->get_single_name() != "help";
}

// "--name VALUE" / "NAME" as --help shows it.
std::string OptionLabel(const CLI::Option* o) {
    if (!o->nonpositional())
        return o->get_name(true);
    std::string label;
    for (const std::string& s : o->get_snames())
        label += (label.empty() ? "-" : ", -") + s;
    for (const std::string& l : o->get_lnames())
        label += (label.empty() ? "--" : ", --") + l;
    // A flag takes no items, so it gets no value type after its names.
    if (o->get_items_expected_max() > 0)
        label += " " + o->get_type_name();
    return label;
}

void Options(std::ostringstream& out, const CLI::App& app) {
    for (const CLI::Option* o : app.get_options()) {
        if (!Shown(o))
            continue;
        // .TP takes the next line as the tag and the text after it as the indented body, so label
        // and description must stay on separate lines.
        out << ".TP\n.B " << Roff(OptionLabel(o)) << "\n" << Roff(o->get_description()) << "\n";
    }
}

void Commands(std::ostringstream& out, const CLI::App& app, const std::string& path) {
    // The empty filter asks CLI11 for every defined subcommand; the call without an argument would
    // give only those parsed, and nothing has been parsed here.
    for (const CLI::App* sub : app.get_subcommands({})) {
        // The headings are all on one level, so each bears its whole path, as in "ctl fault set".
        const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        out << ".SS " << Roff(name) << "\n" << Roff(sub->get_description()) << "\n";
        Options(out, *sub);
        Commands(out, *sub, name);
    }
}

void Paragraphs(std::ostringstream& out, const std::string& text) {
    std::istringstream in(text);
    bool example = false;
    for (std::string line; std::getline(in, line);) {
        const bool indented = line.rfind("  ", 0) == 0;
        // A blank line ends an open example before the new paragraph starts; only this or the end
        // of the text closes one.
        if (line.empty()) {
            if (example)
                out << ".fi\n.RE\n";
            example = false;
            out << ".PP\n";
            continue;
        }
        if (indented && !example) {
            out << ".RS\n.nf\n";
            example = true;
        }
        out << Roff(indented ? line.substr(2) : line) << "\n";
    }
    // Text may end inside an example; left open, its no-fill mode would run on into the next
    // section.
    if (example)
        out << ".fi\n.RE\n";
}

std::string Upper(std::string text) {
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The long names (with "--") that a level's options take.
std::vector<std::string> LongNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options())
        if (!o->get_group().empty())
            for (const std::string& l : o->get_lnames())
                names.push_back("--" + l);
    return names;
}

// d[i][j] holds the edits between the first i characters of a and the first j of b, so row and
// column 0 are plain lengths. "alram" against "alarm" gives 1 through the swap case, where
// separate substitutions would give 2.
std::size_t Distance(std::string_view a, std::string_view b) {
    // Optimal string alignment: swapped neighbours count as one slip.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string ManPage(const CLI::App& app, const ManText& text) {
    std::ostringstream out;
    // The date field stays empty, so the page depends only on the definitions and the given text.
    out << ".TH " << Upper(text.name) << " 1 \"\" \"" << text.name << " " << text.version
        << "\" \"User Commands\"\n";
    out << ".SH NAME\n" << Roff(text.name) << " \\- " << Roff(text.summary) << "\n";
    out << ".SH SYNOPSIS\n.B " << Roff(text.name) << "\n";
    bool commands = !app.get_subcommands({}).empty();
    out << Roff(commands ? "[OPTIONS] COMMAND [ARGUMENTS]" : "[OPTIONS]");
    // Positional arguments of the program itself follow the usage; those of commands appear under
    // COMMANDS.
    for (const CLI::Option* o : app.get_options())
        if (Shown(o) && !o->nonpositional())
            out << " " << Roff(o->get_name(true));
    out << "\n.SH DESCRIPTION\n";
    Paragraphs(out, text.description);
    out << ".SH OPTIONS\n";
    Options(out, app);
    if (commands) {
        out << ".SH COMMANDS\n";
        Commands(out, app, "");
    }
    for (const auto& [heading, body] : text.sections) {
        out << ".SH " << Roff(Upper(heading)) << "\n";
        Paragraphs(out, body);
    }
    return out.str();
}

std::string BashCompletion(const CLI::App& app, const std::string& program) {
    // One case per command path: the words that may follow it.
    std::ostringstream cases;
    // The list is both the work queue and the record of paths: levels found while visiting one are
    // appended and visited later.
    std::vector<std::pair<std::string, const CLI::App*>> levels = {{"", &app}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The pair is copied, because emplace_back below may move the vector's storage and a
        // reference into it would dangle.
        const auto [path, level] = levels[i];
        std::vector<std::string> words = LongNames(app);
        if (level != &app)
            for (const std::string& w : LongNames(*level))
                words.push_back(w);
        for (const CLI::App* sub : level->get_subcommands({})) {
            words.push_back(sub->get_name());
            levels.emplace_back(path.empty() ? sub->get_name() : path + " " + sub->get_name(), sub);
        }
        // The set sorts the words and drops repeats, such as a --help that both the program and a
        // command have.
        std::set<std::string> unique(words.begin(), words.end());
        cases << "        \"" << path << "\") words=\"";
        bool first = true;
        for (const std::string& w : unique) {
            cases << (first ? "" : " ") << w;
            first = false;
        }
        cases << "\" ;;\n";
    }
    std::set<std::string> commandNames;
    // Entry 0 is the program itself, which is no command word, so the names start at 1.
    for (std::size_t i = 1; i < levels.size(); ++i)
        commandNames.insert(levels[i].second->get_name());
    std::string names;
    for (const std::string& n : commandNames)
        names += (names.empty() ? "" : "|") + n;

    // The dashes become underscores: px3700-sim gives the function _px3700_sim.
    std::string function = "_" + program;
    std::replace(function.begin(), function.end(), '-', '_');
    std::ostringstream out;
    out << "# bash completion for " << program << ", made from its own option definitions.\n"
        << function << "() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" i w words\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        w=${COMP_WORDS[i]}\n"
        << "        case \"$w\" in\n";
    // Without commands the pattern would be empty, which bash rejects, so the line is left out.
    // With them, "ctl" and then "fault" build the path "ctl fault", the label written for that
    // level.
    if (!names.empty())
        out << "            " << names << ") path=\"${path:+$path }$w\" ;;\n";
    out << "        esac\n"
        << "    done\n"
        << "    case \"$path\" in\n"
        << cases.str() << "        *) words=\"\" ;;\n"
        << "    esac\n"
        << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "    # A value of an option: files and devices.\n"
        << "    [ ${#COMPREPLY[@]} -eq 0 ] && [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "
           "\"$cur\"))\n"
        << "    return 0\n"
        << "}\n"
        << "complete -o filenames -F " << function << " " << program << "\n";
    return out.str();
}

std::string Suggest(std::string_view word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        const std::size_t limit = word.size() >= 5 ? 2 : 1;
        std::size_t d = Distance(word, c);
        // An unfinished word counts as one slip however much is missing: "sil" is four edits from
        // "silence" but is taken as 1.
        if (word.size() >= 2 && c.rfind(word, 0) == 0)
            d = std::min<std::size_t>(d, 1);
        // As many edits as the word has letters would match anything of that length, so "x" never
        // suggests "a", and an empty word suggests nothing.
        if (d > limit || d >= word.size())
            continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (best.empty() || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

bool HasFlag(int argc, const char* const* argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        // What follows "--" is positional, even when it looks like the flag.
        if (std::string_view(argv[i]) == "--")
            return false;
        if (std::string_view(argv[i]) == flag)
            return true;
    }
    return false;
}

} // namespace px3700::tools
