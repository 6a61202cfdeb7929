// The compiled half of the Python package px3700: the host engine's Line, one
// function per terminal operation, the Poller with Python callables as its store,
// decider and events, the trace hook, and wire's framing helpers. Every wait on
// the line runs without the GIL; the GIL is taken only to call back into Python.
//
// Records cross as tuples in the order of their fields (RECORD_FIELDS names them
// once, here); the pure-Python package turns them into frozen dataclasses. Errors
// cross as EngineError, which the package's translator turns into the exception
// class of the error's kind.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "px3700/host/Host.h"
#include "px3700/wire/Checksum.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/RecordNames.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

#ifdef PX3700_PYTHON_STORE
#include "Store.h"
#endif

namespace py = pybind11;
namespace host = px3700::host;
namespace wire = px3700::wire;
using std::chrono::milliseconds;

namespace {

// ---- errors -------------------------------------------------------------------

// An engine error on its way to Python; translated where the module is set up.
struct EngineError {
    host::Error error;
};

template <class T> T Take(host::Result<T>&& result) {
    if (!result)
        throw EngineError{result.error()};
    return std::move(result).value();
}
void Check(const host::Status& status) {
    if (!status)
        throw EngineError{status.error()};
}

py::bytes Bytes(std::string_view text) {
    return py::bytes(text.data(), text.size());
}

// ---- records ------------------------------------------------------------------
// Each record's fields, in order: the one list the Python types are made from.
#define PX3700_CARD_FIELDS(X)                                                                      \
    X(FLG) X(TYP) X(CDA) X(PIN) X(GIS) X(MES) X(ANS) X(ORS) X(MIS) X(SES) X(REV) X(CRD)
#define PX3700_MEMORY_FIELDS(X)                                                                    \
    X(FMC) X(MAC) X(LFN) X(NCR) X(CMN) X(CMX) X(NBN) X(NMP) X(NFA) X(RMS) X(MCA) X(MCR)
#define PX3700_ITEMS8(X) X(Item1) X(Item2) X(Item3) X(Item4) X(Item5) X(Item6) X(Item7) X(Item8)
#define PX3700_ITEMS6(X) X(Item1) X(Item2) X(Item3) X(Item4) X(Item5) X(Item6)
#define PX3700_ITEMS7(X) X(Item1) X(Item2) X(Item3) X(Item4) X(Item5) X(Item6) X(Item7)
#define PX3700_MESSAGE_FIELDS(X) X(TPM) X(CDM) X(MSU)

#define PX3700_NAME(f) #f,
#define PX3700_TO_TUPLE(f) values.push_back(r.f);
#define PX3700_FROM_TUPLE(f) r.f = values[i++].cast<int>();

#define PX3700_RECORD(Type, FIELDS)                                                                \
    [[maybe_unused]] py::tuple ToTuple(const wire::Type& r) {                                      \
        std::vector<int> values;                                                                   \
        FIELDS(PX3700_TO_TUPLE)                                                                    \
        py::tuple t(values.size());                                                                \
        for (std::size_t k = 0; k < values.size(); ++k)                                            \
            t[k] = values[k];                                                                      \
        return t;                                                                                  \
    }                                                                                              \
    [[maybe_unused]] wire::Type From##Type(const py::sequence& values) {                           \
        static const std::vector<const char*> names = {FIELDS(PX3700_NAME)};                       \
        if (values.size() != names.size())                                                         \
            throw py::value_error(#Type " takes " + std::to_string(names.size()) + " values");     \
        wire::Type r{};                                                                            \
        std::size_t i = 0;                                                                         \
        FIELDS(PX3700_FROM_TUPLE)                                                                  \
        return r;                                                                                  \
    }                                                                                              \
    py::tuple Type##Names() {                                                                      \
        static const std::vector<const char*> names = {FIELDS(PX3700_NAME)};                       \
        py::tuple t(names.size());                                                                 \
        for (std::size_t k = 0; k < names.size(); ++k)                                             \
            t[k] = py::str(names[k]);                                                              \
        return t;                                                                                  \
    }

PX3700_RECORD(Card, PX3700_CARD_FIELDS)
PX3700_RECORD(MemoryConfig, PX3700_MEMORY_FIELDS)
PX3700_RECORD(Band, PX3700_ITEMS8)
PX3700_RECORD(Parameters, PX3700_ITEMS8)
PX3700_RECORD(ClockSetting, PX3700_ITEMS6)
PX3700_RECORD(TimeSetting, PX3700_ITEMS7)
PX3700_RECORD(PersonalMessage, PX3700_MESSAGE_FIELDS)

py::tuple TransitNames() {
    py::tuple t(wire::kTransitFieldCount);
    for (int k = 0; k < wire::kTransitFieldCount; ++k)
        t[k] = py::str(wire::kTransitFieldNames[k]);
    return t;
}

// The terminal's texts are 8-bit (Latin-1): they cross as str, one character a byte.
py::str Latin1(std::string_view text) {
    PyObject* s =
        PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (s == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}
std::string FromLatin1(const py::str& text) {
    PyObject* b = PyUnicode_AsLatin1String(text.ptr());
    if (b == nullptr) {
        PyErr_Clear();
        throw py::value_error("the terminal's texts are Latin-1: " + std::string(py::repr(text)));
    }
    std::string out = py::reinterpret_steal<py::bytes>(b);
    return out;
}

py::tuple TransitTuple(const host::Transit& t) {
    py::tuple fields(wire::kTransitFieldCount);
    for (int k = 0; k < wire::kTransitFieldCount; ++k)
        fields[k] = Latin1(t.fields[static_cast<std::size_t>(k)].view());
    return py::make_tuple(t.terminal, fields, t.possibleRepeat);
}

py::tuple RequestTuple(const host::CardRequest& r) {
    return py::make_tuple(r.terminal, r.FGA, r.TPA, r.CDA);
}

py::tuple ErrorTuple(const host::Error& e) {
    return py::make_tuple(host::Name(e.code), host::Describe(e.code), e.reason, Bytes(e.detail()));
}

// ---- interruption ---------------------------------------------------------------
// A wait on the main thread ends at Ctrl-C: for the call, the line watches a token
// that a SIGINT handler of ours cancels before handing the signal on to the
// handler that was there (Python's, which then raises KeyboardInterrupt).
host::CancelToken interruptToken;
struct sigaction previousInt {};
std::thread::id mainThread;

extern "C" void OnInterrupt(int signo) {
    interruptToken.Cancel();
    if ((previousInt.sa_flags & SA_SIGINFO) == 0 && previousInt.sa_handler != SIG_DFL &&
        previousInt.sa_handler != SIG_IGN && previousInt.sa_handler != nullptr)
        previousInt.sa_handler(signo);
}

// For the length of one call into the engine: the GIL released, and on the main
// thread Ctrl-C ending the wait. A KeyboardInterrupt pending when it ends is raised.
class Blocking {
public:
    explicit Blocking(host::Line& line) : line_(line) {
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        main_ = std::this_thread::get_id() == mainThread;
        if (main_) {
            interruptToken.Reset();
            saved_ = line_.CancelTokenWatched();
            line_.WatchCancelToken(&interruptToken);
            struct sigaction ours {};
            ours.sa_handler = OnInterrupt;
            sigemptyset(&ours.sa_mask);
            ours.sa_flags = SA_ONSTACK;
            installed_ = sigaction(SIGINT, &ours, &previousInt) == 0;
        }
        release_.emplace();
    }
    ~Blocking() noexcept(false) {
        release_.reset();
        if (main_) {
            if (installed_)
                sigaction(SIGINT, &previousInt, nullptr);
            line_.WatchCancelToken(saved_);
        }
        if (!std::uncaught_exceptions() && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

private:
    host::Line& line_;
    const host::CancelToken* saved_ = nullptr;
    bool main_ = false;
    bool installed_ = false;
    std::optional<py::gil_scoped_release> release_;
};

// ---- the line -------------------------------------------------------------------

struct PyLine {
    std::unique_ptr<host::Line> line;
    py::object trace; // a callable or None; called with the GIL

    host::Line& Get() {
        if (!line)
            throw EngineError{host::Error(host::Errc::not_open)};
        return *line;
    }
};

std::shared_ptr<PyLine> Open(const std::string& port, unsigned baud, double replyTimeout,
                             double interByteTimeout) {
    host::LineOptions options;
    options.baud = baud;
    options.replyTimeout = milliseconds(static_cast<long long>(replyTimeout * 1000.0));
    options.interByteTimeout = milliseconds(static_cast<long long>(interByteTimeout * 1000.0));
    host::Result<host::Line> opened = host::Error(host::Errc::open_failed);
    {
        py::gil_scoped_release release;
        opened = host::Line::Open(port, options);
    }
    auto l = std::make_shared<PyLine>();
    l->line = std::make_unique<host::Line>(Take(std::move(opened)));
    return l;
}

void SetTrace(PyLine& l, py::object hook) {
    host::Line& line = l.Get();
    l.trace = hook;
    if (hook.is_none()) {
        line.SetTrace({});
        return;
    }
    PyLine* self = &l;
    line.SetTrace([self](const host::TraceEvent& e) {
        py::gil_scoped_acquire gil;
        try {
            const auto ms = std::chrono::duration_cast<milliseconds>(e.time.time_since_epoch());
            self->trace(py::make_tuple(
                ms.count(), e.direction == host::Direction::to_terminal ? "out" : "in", e.terminal,
                Bytes(e.bytes), e.fault ? py::object(py::str(host::Name(*e.fault))) : py::none(),
                e.code != 0 ? py::object(py::str(std::string(1, e.code))) : py::none(), e.reason));
        } catch (py::error_already_set& err) {
            err.restore();
            PyErr_WriteUnraisable(self->trace.ptr()); // a trace hook must not break an exchange
        }
    });
}

// What a poll reported: its code and the reply, parsed by the package.
py::tuple PollReply(const host::Reply& reply) {
    const char code = reply.code();
    if (code == wire::codes::kTransit) {
        const wire::TransitFields f = wire::ParseTransit(reply.raw());
        py::tuple fields(wire::kTransitFieldCount);
        for (int k = 0; k < wire::kTransitFieldCount; ++k)
            fields[k] = Latin1(f[static_cast<std::size_t>(k)]);
        return py::make_tuple("T", fields, Bytes(reply.view()));
    }
    if (code == wire::codes::kCardRequest) {
        const wire::CardRequest r = wire::ParseCardRequest(reply.raw());
        return py::make_tuple("H", py::make_tuple(r.FGA.value, r.TPA.value, r.CDA.value),
                              Bytes(reply.view()));
    }
    return py::make_tuple(std::string(1, code), py::none(), Bytes(reply.view()));
}

template <class F> auto Run(PyLine& l, F&& call) {
    host::Line& line = l.Get();
    Blocking blocking(line);
    return call(line);
}

// ---- the poller -------------------------------------------------------------------

// Python callables as the poller's store, decider and events. Each call takes the
// GIL; what a callable raises is kept and raised again by round() once the round
// is over, except a store's (the transit is then not kept: no "U") and a
// decider's (the card is refused), which are what those callables may do.
class Bridge final : public host::TransitStore, public host::Decider, public host::PollerEvents {
public:
    Bridge(py::object store, py::object decider, py::object events)
        : store_(std::move(store)), decider_(std::move(decider)), events_(std::move(events)) {}

    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        py::gil_scoped_acquire gil;
        try {
            py::object kept = store_(TransitTuple(t));
            host::StoredTransit stored;
            stored.possibleRepeat = t.possibleRepeat;
            if (py::isinstance<py::int_>(kept) && !py::isinstance<py::bool_>(kept))
                stored.id = kept.cast<std::int64_t>();
            return stored;
        } catch (py::error_already_set& e) {
            const std::string why = e.what();
            if (e.matches(PyExc_KeyboardInterrupt))
                Keep(e);
            return host::Error(host::Errc::store_failed, 0, why);
        }
    }

    host::Verdict Decide(const host::CardRequest& r) noexcept override {
        py::gil_scoped_acquire gil;
        host::Verdict v;
        try {
            py::object answer = decider_(RequestTuple(r));
            // True/False, or an object with admit, TPR, PNR, message (and reason).
            if (py::isinstance<py::bool_>(answer)) {
                v.admit = answer.cast<bool>();
            } else {
                v.admit = py::bool_(answer.attr("admit"));
                v.TPR = py::getattr(answer, "TPR", py::int_(0)).cast<int>();
                v.PNR = py::getattr(answer, "PNR", py::int_(0)).cast<int>();
                v.message.assign(FromLatin1(py::str(py::getattr(answer, "message", py::str("")))));
                v.reason.assign(FromLatin1(py::str(py::getattr(answer, "reason", py::str("")))));
            }
            if (v.reason.empty())
                v.reason.assign(v.admit ? "admitted" : "refused");
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_KeyboardInterrupt))
                Keep(e);
            v = host::Verdict();
            v.reason.assign("decider_failed");
            v.problem = host::Error(host::Errc::store_failed, 0, e.what());
        } catch (const std::exception& e) {
            v = host::Verdict();
            v.reason.assign("decider_failed");
            v.problem = host::Error(host::Errc::store_failed, 0, e.what());
        }
        return v;
    }

    void TransitStored(const host::Transit& t, const host::StoredTransit& s,
                       const host::Status& ack) noexcept override {
        Raise("transit_stored",
              [&] { return py::make_tuple(TransitTuple(t), s.id, StatusObject(ack)); });
    }
    void StoreFailed(const host::Transit& t, const host::Error& e) noexcept override {
        Raise("store_failed", [&] { return py::make_tuple(TransitTuple(t), ErrorTuple(e)); });
    }
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override {
        Raise("card_decided", [&] {
            return py::make_tuple(
                RequestTuple(r),
                py::make_tuple(v.admit, v.TPR, v.PNR, Latin1(v.message.view()),
                               Latin1(v.reason.view()),
                               v.problem.ok() ? py::object(py::none()) : ErrorTuple(v.problem)),
                StatusObject(sent));
        });
    }
    void CardRejected(int terminal, const host::Error& e,
                      const host::Status& sent) noexcept override {
        Raise("card_rejected",
              [&] { return py::make_tuple(terminal, ErrorTuple(e), StatusObject(sent)); });
    }
    void PassageOpened(int terminal, int direction, const host::Status& s) noexcept override {
        Raise("passage_opened",
              [&] { return py::make_tuple(terminal, direction, StatusObject(s)); });
    }
    void Alarm(int terminal) noexcept override {
        Raise("alarm", [&] { return py::make_tuple(terminal); });
    }
    void Idle(int terminal) noexcept override {
        Raise("idle", [&] { return py::make_tuple(terminal); });
    }
    void TerminalDown(int terminal, const host::Error& e, milliseconds retryIn) noexcept override {
        Raise("terminal_down",
              [&] { return py::make_tuple(terminal, ErrorTuple(e), retryIn.count() / 1000.0); });
    }
    void TerminalUp(int terminal) noexcept override {
        Raise("terminal_up", [&] { return py::make_tuple(terminal); });
    }
    void Fault(int terminal, const host::Error& e) noexcept override {
        Raise("fault", [&] { return py::make_tuple(terminal, ErrorTuple(e)); });
    }
    void LineLost(const host::Error& e, milliseconds retryIn) noexcept override {
        Raise("line_lost", [&] { return py::make_tuple(ErrorTuple(e), retryIn.count() / 1000.0); });
    }
    void LineBack() noexcept override {
        Raise("line_back", [] { return py::make_tuple(); });
    }

    // Raises what a callable raised during the round, if anything.
    void RaiseKept() {
        if (kept_) {
            std::unique_ptr<py::error_already_set> e = std::move(kept_);
            throw *e;
        }
    }

private:
    static py::object StatusObject(const host::Status& s) {
        return s.ok() ? py::object(py::none()) : py::object(ErrorTuple(s.error()));
    }
    void Keep(py::error_already_set& e) {
        if (!kept_)
            kept_ = std::make_unique<py::error_already_set>(std::move(e));
    }
    // Calls events.name(*args()), args built once the GIL is held.
    template <class Args> void Raise(const char* name, Args&& args) noexcept {
        py::gil_scoped_acquire gil;
        try {
            if (events_.is_none() || !py::hasattr(events_, name))
                return;
            events_.attr(name)(*args());
        } catch (py::error_already_set& e) {
            Keep(e);
        } catch (...) {
        }
    }

    py::object store_, decider_, events_;
    std::unique_ptr<py::error_already_set> kept_;
};

struct PyPoller {
    PyPoller(std::shared_ptr<PyLine> l, std::vector<int> terminals, py::object store,
             py::object decider, py::object events, double interval, double backoffFirst,
             double backoffMax, double passageDelay)
        : line(std::move(l)), bridge(std::move(store), std::move(decider), std::move(events)) {
        host::PollerOptions options;
        const auto ms = [](double s) { return milliseconds(static_cast<long long>(s * 1000.0)); };
        options.roundInterval = ms(interval);
        options.backoffFirst = ms(backoffFirst);
        options.backoffMax = ms(backoffMax);
        options.passageDelay = ms(passageDelay);
        poller = std::make_unique<host::Poller>(line->Get(), std::move(terminals), bridge, bridge,
                                                options, &bridge);
    }
    py::object Round() {
        host::Status status;
        {
            Blocking blocking(line->Get());
            status = poller->Round();
        }
        bridge.RaiseKept();
        return status.ok() ? py::object(py::none()) : py::object(ErrorTuple(status.error()));
    }
    py::object Finish(double bound) {
        host::Status status;
        {
            Blocking blocking(line->Get());
            status = poller->Finish(milliseconds(static_cast<long long>(bound * 1000.0)));
        }
        bridge.RaiseKept();
        return status.ok() ? py::object(py::none()) : py::object(ErrorTuple(status.error()));
    }

    std::shared_ptr<PyLine> line;
    Bridge bridge;
    std::unique_ptr<host::Poller> poller;
};

} // namespace

PYBIND11_MODULE(_px3700, m) {
    m.doc() = "The compiled core of px3700: the host engine's line, operations and poller.";
#ifdef PX3700_PYTHON_STORE
    BindStore(m);
#endif
    mainThread = std::this_thread::get_id();

    static py::exception<EngineError> base(m, "_EngineError");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const EngineError& e) {
            py::object raise = py::module_::import("px3700._errors").attr("_from_engine");
            py::object exc = raise(ErrorTuple(e.error));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        }
    });

    py::dict fields;
    fields["Card"] = CardNames();
    fields["MemoryConfig"] = MemoryConfigNames();
    fields["Band"] = BandNames();
    fields["Parameters"] = ParametersNames();
    fields["ClockSetting"] = ClockSettingNames();
    fields["TimeSetting"] = TimeSettingNames();
    fields["PersonalMessage"] = PersonalMessageNames();
    fields["Transit"] = TransitNames();
    fields["CardRequest"] = py::make_tuple(wire::kCardRequestFields[0], wire::kCardRequestFields[1],
                                           wire::kCardRequestFields[2]);
    m.attr("RECORD_FIELDS") = fields;

    py::tuple kinds(static_cast<std::size_t>(host::Errc::wrong_terminal) + 1);
    for (int k = 0; k <= static_cast<int>(host::Errc::wrong_terminal); ++k)
        kinds[static_cast<std::size_t>(k)] = py::make_tuple(
            host::Name(static_cast<host::Errc>(k)), host::Describe(static_cast<host::Errc>(k)));
    m.attr("ERROR_KINDS") = kinds;

    m.def("reply_timeout_for",
          [](unsigned baud) { return host::ReplyTimeoutFor(baud).count() / 1000.0; });
    m.def("inter_byte_timeout_for",
          [](unsigned baud) { return host::InterByteTimeoutFor(baud).count() / 1000.0; });

    // wire: the framing and checksum helpers.
    py::module_ w = m.def_submodule("wire", "The protocol's framing and checksum.");
    w.def("frame", [](int terminal, const py::bytes& command) {
        char out[wire::kBufferSize];
        std::size_t length = 0;
        const std::string text = command;
        const wire::FrameError e = wire::BuildFrame(terminal, text, out, length);
        if (e != wire::FrameError::ok)
            throw py::value_error(wire::ToText(e));
        return Bytes(std::string_view(out, length));
    });
    w.def("checksum", [](const py::bytes& text) { return wire::Checksum(std::string(text)); });
    w.def("validate_reply", [](const py::bytes& reply) {
        std::string text = reply;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return std::string(wire::ToText(wire::ValidateReply(text)));
    });
    w.def("reply_code", [](const py::bytes& reply) {
        const char c = wire::ReplyCode(std::string(reply));
        return c == 0 ? std::string() : std::string(1, c);
    });
    w.def("field",
          [](const py::bytes& reply, int n) { return Bytes(wire::Field(std::string(reply), n)); });
    w.attr("BUFFER_SIZE") = wire::kBufferSize;
    w.attr("MIN_REPLY") = wire::kMinReply;
    w.attr("MAX_REPLY") = wire::kMaxReply;
    w.attr("MAX_TERMINAL") = wire::kMaxTerminal;
    w.attr("MAX_CARD_WALK") = wire::kMaxCardWalk;

    py::class_<PyLine, std::shared_ptr<PyLine>>(m, "_Line")
        .def_property_readonly("is_open", [](PyLine& l) { return l.line && l.line->IsOpen(); })
        .def_property_readonly("port", [](PyLine& l) { return std::string(l.Get().Port()); })
        .def_property_readonly("reply_timeout",
                               [](PyLine& l) { return l.Get().ReplyTimeout().count() / 1000.0; })
        .def_property_readonly(
            "inter_byte_timeout",
            [](PyLine& l) { return l.Get().InterByteTimeout().count() / 1000.0; })
        .def("close",
             [](PyLine& l) {
                 if (l.line) {
                     l.line->SetTrace({});
                     l.line.reset();
                 }
             })
        .def("reopen", [](PyLine& l) { Run(l, [](host::Line& line) { Check(line.Reopen()); }); })
        .def("cancel", [](PyLine& l) { l.Get().Cancel(); })
        .def("resume", [](PyLine& l) { l.Get().ResumeAfterCancel(); })
        .def("set_trace", &SetTrace)
        .def("exchange",
             [](PyLine& l, int t, const py::bytes& command) {
                 const std::string text = command;
                 return Bytes(
                     Run(l, [&](host::Line& line) { return Take(line.Exchange(t, text)); }).view());
             })
        .def("poll",
             [](PyLine& l, int t) {
                 return PollReply(
                     Run(l, [&](host::Line& line) { return Take(host::Poll(line, t)); }));
             })
        .def("acknowledge",
             [](PyLine& l, int t) {
                 Run(l, [&](host::Line& line) { Check(host::Acknowledge(line, t)); });
             })
        .def("admit",
             [](PyLine& l, int t, int TPR, int PNR, const py::str& message) {
                 const std::string text = FromLatin1(message);
                 Run(l, [&](host::Line& line) { Check(host::Admit(line, t, TPR, PNR, text)); });
             })
        .def("refuse",
             [](PyLine& l, int t, const py::str& message) {
                 const std::string text = FromLatin1(message);
                 Run(l, [&](host::Line& line) { Check(host::Refuse(line, t, text)); });
             })
        .def("open_passage",
             [](PyLine& l, int t, int direction) {
                 Run(l, [&](host::Line& line) { Check(host::OpenPassage(line, t, direction)); });
             })
        .def("read_card",
             [](PyLine& l, int t) -> py::object {
                 const auto card =
                     Run(l, [&](host::Line& line) { return Take(host::ReadCard(line, t)); });
                 return card ? py::object(ToTuple(*card)) : py::object(py::none());
             })
        .def("first_card",
             [](PyLine& l, int t) {
                 Run(l, [&](host::Line& line) { Check(host::FirstCard(line, t)); });
             })
        .def("next_card",
             [](PyLine& l, int t) {
                 Run(l, [&](host::Line& line) { Check(host::NextCard(line, t)); });
             })
        .def("add_card",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::Card card = FromCard(values);
                 return Run(l,
                            [&](host::Line& line) { return Take(host::AddCard(line, t, card)); });
             })
        .def("delete_cards",
             [](PyLine& l, int t, int first, int second) {
                 return Run(l, [&](host::Line& line) {
                     return Take(host::DeleteCards(line, t, first, second));
                 });
             })
        .def("read_memory_config",
             [](PyLine& l, int t) {
                 return ToTuple(Run(
                     l, [&](host::Line& line) { return Take(host::ReadMemoryConfig(line, t)); }));
             })
        .def("write_memory_config",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::MemoryConfig mem = FromMemoryConfig(values);
                 return Run(l, [&](host::Line& line) {
                     return Take(host::WriteMemoryConfig(line, t, mem));
                 });
             })
        .def("program_periods",
             [](PyLine& l, int t, int a, int b, const py::str& ta, const py::str& tb, int c) {
                 const std::string textA = FromLatin1(ta), textB = FromLatin1(tb);
                 Run(l, [&](host::Line& line) {
                     Check(host::ProgramPeriods(line, t, a, b, textA, textB, c));
                 });
             })
        .def("set_band",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::Band band = FromBand(values);
                 Run(l, [&](host::Line& line) { Check(host::SetBand(line, t, band)); });
             })
        .def("get_band",
             [](PyLine& l, int t) {
                 return ToTuple(
                     Run(l, [&](host::Line& line) { return Take(host::GetBand(line, t)); }));
             })
        .def("set_parameters",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::Parameters pop = FromParameters(values);
                 Run(l, [&](host::Line& line) { Check(host::SetParameters(line, t, pop)); });
             })
        .def("reset_clock",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::ClockSetting clock = FromClockSetting(values);
                 Run(l, [&](host::Line& line) { Check(host::ResetClock(line, t, clock)); });
             })
        .def("set_time",
             [](PyLine& l, int t, const py::sequence& values) {
                 const wire::TimeSetting tsd = FromTimeSetting(values);
                 Run(l, [&](host::Line& line) { Check(host::SetTime(line, t, tsd)); });
             })
        .def("read_prefix",
             [](PyLine& l, int t, int npr) {
                 return Run(l,
                            [&](host::Line& line) { return Take(host::ReadPrefix(line, t, npr)); });
             })
        .def("start_messages",
             [](PyLine& l, int t) {
                 Run(l, [&](host::Line& line) { Check(host::StartMessages(line, t)); });
             })
        .def("read_message",
             [](PyLine& l, int t) -> py::object {
                 const auto message =
                     Run(l, [&](host::Line& line) { return Take(host::ReadMessage(line, t)); });
                 return message ? py::object(ToTuple(*message)) : py::object(py::none());
             })
        .def("next_message",
             [](PyLine& l, int t) {
                 return Bytes(Run(l, [&](host::Line& line) {
                                  return Take(host::NextMessage(line, t));
                              }).view());
             })
        .def("read_system_message", [](PyLine& l, int t, int id) {
            return Bytes(Run(l, [&](host::Line& line) {
                             return Take(host::ReadSystemMessage(line, t, id));
                         }).view());
        });

    m.def("open", &Open, py::arg("port"), py::arg("baud") = 9600, py::arg("reply_timeout") = 0.0,
          py::arg("inter_byte_timeout") = 0.0);

    py::class_<PyPoller>(m, "_Poller")
        .def(py::init<std::shared_ptr<PyLine>, std::vector<int>, py::object, py::object, py::object,
                      double, double, double, double>())
        .def("round", &PyPoller::Round)
        .def("finish", &PyPoller::Finish)
        .def("stop", [](PyPoller& p) { p.poller->Stop(); })
        .def_property_readonly("stopping", [](PyPoller& p) { return p.poller->Stopping(); })
        .def_property_readonly("passages_pending",
                               [](PyPoller& p) { return p.poller->PassagesPending(); })
        .def("is_up", [](PyPoller& p, int t) { return p.poller->IsUp(t); })
        .def("backoff", [](PyPoller& p, int t) { return p.poller->Backoff(t).count() / 1000.0; });
}
