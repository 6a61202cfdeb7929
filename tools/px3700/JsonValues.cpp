#include "JsonValues.h"

#include <iterator>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "px3700/service/Csv.h"
#include "px3700/service/Values.h"

namespace px3700::cli {

namespace {

// The members of every object the program writes with --json that are not
// values: the command that wrote it, and whether the line was simulated.
constexpr char kCommand[] = "command";
constexpr char kSimulated[] = "simulated";

// Walks the text for the parser and remembers how far it has read, so that an
// event can be placed on its line.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, const char* begin, std::size_t* reached)
        : p_(p), begin_(begin), reached_(reached) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        *reached_ = static_cast<std::size_t>(p_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char* begin_;
    std::size_t* reached_;
};

class Reader : public nlohmann::json_sax<nlohmann::json> {
public:
    Reader(const std::string& text, const std::string& file, std::string_view command,
           std::size_t from = 0)
        : reached(from), text_(text), file_(file), command_(command), from_(from) {}

    std::size_t reached = 0;
    std::vector<NamedValue> values;

    bool null() override { return NotANumber("null"); }
    bool boolean(bool) override {
        // The program's own mark of a simulated line.
        if (!command_.empty() && depth_ == 1 && key_ == kSimulated)
            return true;
        return NotANumber("true or false");
    }
    bool number_integer(number_integer_t v) override { return Value(v); }
    bool number_unsigned(number_unsigned_t v) override {
        return v > static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max())
                   ? OutOfRange()
                   : Value(static_cast<number_integer_t>(v));
    }
    bool number_float(number_float_t, const string_t& text) override {
        if (depth_ != 1)
            return NotANumber("a number");
        // An integer too large for 64 bits also arrives here.
        if (text.find_first_of(".eE") == string_t::npos)
            return OutOfRange();
        return Fail(key_ + ": " + text + " is not a whole number");
    }
    bool string(string_t& text) override {
        // The program's own output names the command that wrote it.
        if (!command_.empty() && depth_ == 1 && key_ == kCommand) {
            if (text == command_)
                return true;
            return Fail(std::string(kCommand) + ": \"" + text + "\" is not the output of " +
                        std::string(command_));
        }
        return NotANumber("a text");
    }
    bool binary(binary_t&) override { return NotANumber("binary data"); }
    bool start_object(std::size_t) override {
        if (depth_++ == 0)
            return true;
        return NotANumber("an object");
    }
    bool key(string_t& name) override {
        const int line = Line();
        if (const auto it = lines_.find(name); it != lines_.end())
            return Fail(name + " is given twice (first on line " + std::to_string(it->second) +
                        ")");
        lines_[name] = line;
        key_ = name;
        return true;
    }
    bool end_object() override {
        if (--depth_ == 0)
            ended_ = true;
        return true;
    }
    bool start_array(std::size_t) override { return NotANumber("an array"); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string why = e.what();
        // "[json.exception...] parse error at line 2, column 7: syntax error ..."
        if (const std::size_t colon = why.find(": ", why.find("column"));
            colon != std::string::npos)
            why = why.substr(colon + 2);
        reached = from_ + position; // the parser counts from where it started
        // Several terminals' lines of memory show --json, say.
        if (ended_)
            throw service::UsageError(
                service::At(file_, Line(),
                            "a second object: the file holds one object of values (of "
                            "memory show --json, the line of one terminal)"));
        throw service::UsageError(service::At(file_, Line(), "not valid JSON: " + why));
    }

private:
    int Line() const {
        // The parser has read one character past a number, so the place is
        // that of the character before the last one read.
        const std::size_t end = reached > 0 ? std::min(reached - 1, text_.size()) : 0;
        int line = 1;
        for (std::size_t i = 0; i < end; ++i)
            line += text_[i] == '\n' ? 1 : 0;
        return line;
    }
    bool Fail(const std::string& why) {
        throw service::UsageError(service::At(file_, Line(), why));
    }
    bool NotANumber(const std::string& what) {
        if (depth_ == 0)
            return Fail("expected one object of named numbers, found " + what);
        return Fail(key_ + ": expected a whole number, found " + what);
    }
    bool OutOfRange() {
        return Fail(key_ + ": the value does not fit from -2147483648 to 2147483647");
    }
    bool Value(number_integer_t v) {
        if (depth_ == 0)
            return NotANumber("a number");
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            return OutOfRange();
        values.push_back({key_, static_cast<std::int32_t>(v), Line()});
        return true;
    }

    const std::string& text_;
    const std::string& file_;
    std::string_view command_;
    std::size_t from_; // where in text_ this object's parse started
    int depth_ = 0;
    bool ended_ = false; // the object is over
    std::string key_;
    std::map<std::string, int> lines_;
};

} // namespace

std::vector<NamedValue> ParseNamedValues(const std::string& text, const std::string& file,
                                         std::string_view command) {
    Reader reader(text, file, command);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &reader.reached);
    CountingIterator last(begin + text.size(), begin, &reader.reached);
    nlohmann::json::sax_parse(first, last, &reader);
    return reader.values;
}

std::vector<NamedValue> LoadNamedValues(const std::string& path, const std::string& option,
                                        std::string_view command) {
    return ParseNamedValues(service::ReadWholeFile(path, option), path, command);
}

std::vector<NamedObject> ParseNamedObjects(const std::string& text, const std::string& file,
                                           std::string_view command) {
    std::vector<NamedObject> objects;
    const char* begin = text.data();
    std::size_t from = 0;
    do {
        Reader reader(text, file, command, from);
        CountingIterator first(begin + from, begin, &reader.reached);
        CountingIterator last(begin + text.size(), begin, &reader.reached);
        // Not strict: the parse ends with the object's closing brace, and the
        // next object, if any, is read from there.
        nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                  false);
        int line = 1;
        for (std::size_t i = 0; i < from; ++i)
            line += text[i] == '\n' ? 1 : 0;
        const std::size_t start = text.find_first_not_of(" \t\r\n", from);
        for (std::size_t i = from; i < start && i < text.size(); ++i)
            line += text[i] == '\n' ? 1 : 0;
        objects.push_back({line, std::move(reader.values)});
        from = text.find_first_not_of(" \t\r\n", reader.reached);
    } while (from != std::string::npos);
    return objects;
}

std::vector<NamedObject> LoadNamedObjects(const std::string& path, const std::string& option,
                                          std::string_view command) {
    return ParseNamedObjects(service::ReadWholeFile(path, option), path, command);
}

} // namespace px3700::cli
