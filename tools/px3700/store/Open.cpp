// Choosing the engine from a store's location, and printing a location safely.
#include <cctype>

#include "PostgresConnection.h"
#include "SqlStore.h"
#include "SqliteConnection.h"

namespace px3700::store {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

bool IsPostgresql(std::string_view location) {
    return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

std::string Printable(std::string_view location) {
    std::string text(location);
    if (!IsPostgresql(text))
        return text;
    // scheme://user:password@host...: the password runs from the first colon
    // after the scheme to the last '@' before the path.
    const std::size_t start = text.find("://") + 3;
    const std::size_t end = text.find_first_of("/?", start);
    const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < at)
            text.replace(colon + 1, at - colon - 1, "***");
    }
    // ...?password=secret&...
    for (std::size_t p = text.find('?'); p != std::string::npos; p = text.find('&', p + 1)) {
        static const std::string kKey = "password=";
        if (text.compare(p + 1, kKey.size(), kKey) == 0) {
            const std::size_t value = p + 1 + kKey.size();
            const std::size_t stop = text.find('&', value);
            text.replace(value, (stop == std::string::npos ? text.size() : stop) - value, "***");
        }
    }
    return text;
}

std::unique_ptr<Store> Open(const std::string& location, const OpenOptions& options) {
    if (location.empty())
        throw Failure("the store's location is empty");
    std::unique_ptr<Connection> connection;
    if (IsPostgresql(location))
        connection = std::make_unique<PostgresConnection>(location);
    else
        connection = std::make_unique<SqliteConnection>(location, std::string(), options.readOnly);
    return std::make_unique<SqlStore>(std::move(connection), options.migrations, options.readOnly);
}

} // namespace px3700::store
