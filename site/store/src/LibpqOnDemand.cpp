// The PostgreSQL client library (libpq), loaded when the store first speaks to a
// PostgreSQL server rather than when the program starts: linked, libpq and the
// thirty libraries under it (TLS, Kerberos, LDAP) would be mapped by every
// command, `px3700 --version` too, though most sites keep a SQLite file.
//
// Each libpq call of the PostgreSQL engine is defined here under its own name
// and declaration (libpq-fe.h, so the compiler checks every signature) and
// forwards to the function of the library loaded by its soname, which the
// system's loader finds as it would have found it linked. The engine's code is
// unchanged. The first call loads it; when the library cannot be loaded, that
// call throws Failure saying so (the first call of a connection is always the
// connect, so the failure reaches whoever opened the store). A library loaded
// already (a test that links libpq itself) is the one taken.
//
// These definitions are hidden (compiled with -fvisibility=hidden): they serve
// this program's own code and are never exported to other libraries.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

#include "px3700/store/Store.h"

namespace {

// The soname of the libpq whose header the engine is built against (libpq's
// ABI has kept it since PostgreSQL 8.2).
constexpr char kLibpq[] = "libpq.so.5";

void* Library() {
    // Loaded once, by the first thread that needs it; a failure is not kept, so a
    // later store may try again (after the package was installed).
    static void* const handle = [] {
        void* h = dlopen(kLibpq, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* why = dlerror();
            throw px3700::store::Failure(
                std::string("the PostgreSQL store needs the PostgreSQL client library ") + kLibpq +
                ", which cannot be loaded: " + (why != nullptr ? why : "unknown reason") +
                " (on Debian: apt install libpq5)");
        }
        return h;
    }();
    return handle;
}

// The library's function of that name, as the type of our declaration of it.
template <typename Function> Function Resolve(const char* name) {
    void* symbol = dlsym(Library(), name);
    if (symbol == nullptr)
        throw px3700::store::Failure(std::string("the PostgreSQL client library ") + kLibpq +
                                     " has no " + name + ": it is older than this program needs");
    return reinterpret_cast<Function>(symbol);
}

} // namespace

// One forwarding definition per libpq function that the engine calls. Each
// resolves its function once (a static), at its first call.
#define PX3700_LIBPQ(result, name, parameters, arguments)                                          \
    extern "C" result name parameters {                                                            \
        static const auto real = Resolve<decltype(&::name)>(#name);                                \
        return real arguments;                                                                     \
    }

PX3700_LIBPQ(PGconn*, PQconnectdbParams,
             (const char* const* keywords, const char* const* values, int expand_dbname),
             (keywords, values, expand_dbname))
PX3700_LIBPQ(void, PQfinish, (PGconn * conn), (conn))
PX3700_LIBPQ(void, PQreset, (PGconn * conn), (conn))
PX3700_LIBPQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn))
PX3700_LIBPQ(char*, PQerrorMessage, (const PGconn* conn), (conn))
PX3700_LIBPQ(int, PQsocket, (const PGconn* conn), (conn))
PX3700_LIBPQ(int, PQsetClientEncoding, (PGconn * conn, const char* encoding), (conn, encoding))
PX3700_LIBPQ(PQnoticeProcessor, PQsetNoticeProcessor,
             (PGconn * conn, PQnoticeProcessor proc, void* arg), (conn, proc, arg))
PX3700_LIBPQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))
PX3700_LIBPQ(PGresult*, PQexecParams,
             (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
              const char* const* paramValues, const int* paramLengths, const int* paramFormats,
              int resultFormat),
             (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
              resultFormat))
PX3700_LIBPQ(int, PQconsumeInput, (PGconn * conn), (conn))
PX3700_LIBPQ(PGnotify*, PQnotifies, (PGconn * conn), (conn))
PX3700_LIBPQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res))
PX3700_LIBPQ(int, PQntuples, (const PGresult* res), (res))
PX3700_LIBPQ(int, PQnfields, (const PGresult* res), (res))
PX3700_LIBPQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num),
             (res, tup_num, field_num))
PX3700_LIBPQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num),
             (res, tup_num, field_num))
PX3700_LIBPQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num),
             (res, tup_num, field_num))
PX3700_LIBPQ(void, PQclear, (PGresult * res), (res))
PX3700_LIBPQ(void, PQfreemem, (void* ptr), (ptr))
