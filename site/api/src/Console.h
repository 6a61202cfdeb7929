// The web console's page and script, served at / and /console.js.
#pragma once

namespace px3700::api {

extern const char* const kConsoleHtml;
extern const char* const kConsoleJs;

} // namespace px3700::api
