// The site's store for Python: open one by path or URL, read transits, the
// decisions of card reads and the lines' states, manage the allow list. Rows cross as tuples (the
// package makes them dataclasses); times cross as microseconds since 1970 in UTC, so that every
// year the store holds (1 to 9999) survives the trip. Every call runs without
// the GIL; a store failure is raised as StoreFailed with the store's words (no
// password in them).
#include "Store.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "px3700/store/Store.h"
#include "px3700/store/Time.h"

namespace py = pybind11;
namespace store = px3700::store;

namespace {

// The raw tick count is passed on with no conversion, so it is microseconds only as long as
// store::Time itself ticks in microseconds.
std::int64_t Micros(store::Time t) {
    return t.time_since_epoch().count();
}
// Inverse of Micros: 1500000 becomes the time 1.5 seconds after the start of 1970, and a negative
// count gives a time before it.
store::Time FromMicros(std::int64_t us) {
    return store::Time(store::Time::Base(std::chrono::microseconds(us)));
}
// The test is on the optional, not on the number, so the start of 1970 crosses as 0 and only a
// missing time becomes None. Python callers must compare with None, since 0 is falsy.
py::object OptionalMicros(const std::optional<store::Time>& t) {
    return t ? py::object(py::int_(Micros(*t))) : py::object(py::none());
}
std::optional<store::Time> OptionalTime(const py::object& us) {
    if (us.is_none())
        return std::nullopt;
    return FromMicros(us.cast<std::int64_t>());
}

// The order of the values is the contract with the Python side, which sees no names. The row's own
// fields stay together as a nested tuple, so the outer length is 7 however many fields a row has.
py::tuple TransitTuple(const store::TransitRow& r) {
    py::tuple fields(r.fields.size());
    for (std::size_t i = 0; i < r.fields.size(); ++i)
        fields[i] = py::str(r.fields[i]);
    return py::make_tuple(r.id, r.host, r.line, r.terminal, fields, Micros(r.received),
                          r.possibleRepeat);
}

// Must keep the same order as CardFrom, so that a card read from the store can be handed back to
// put_cards unchanged.
py::tuple CardTuple(const store::AllowedCard& c) {
    return py::make_tuple(c.code, c.TPR, c.PNR, c.message, OptionalMicros(c.validFrom),
                          OptionalMicros(c.validUntil), c.note);
}

store::AllowedCard CardFrom(const py::sequence& t) {
    // Checked before any indexing, so a tuple of the wrong length gets a clear ValueError. A
    // change in the number of values has to be made here and in CardTuple together.
    if (t.size() != 7)
        throw py::value_error("an allowed card has 7 values");
    store::AllowedCard c;
    c.code = t[0].cast<std::int64_t>();
    c.TPR = t[1].cast<std::int32_t>();
    c.PNR = t[2].cast<std::int32_t>();
    c.message = t[3].cast<std::string>();
    c.validFrom = OptionalTime(t[4]);
    c.validUntil = OptionalTime(t[5]);
    c.note = t[6].cast<std::string>();
    return c;
}

// A store call outside the GIL; a Failure is raised as the package's StoreFailed.
template <class F> auto Call(F&& f) {
    // Carries the message out of the catch block, so that the Python calls below run after the C++
    // exception has been disposed of.
    std::string failure;
    try {
        // Lives only inside the try: unwinding destroys it, and so takes the GIL back, before the
        // handler runs. While it lives, f must not touch Python objects, and its result must be a
        // plain C++ value because it is made before the GIL returns.
        py::gil_scoped_release release;
        return f();
    } catch (const store::Failure& e) {
        failure = e.what();
    }
    // Reached only after a Failure. The Python helper builds the exception object, whose own type
    // is then set as the error type; error_already_set picks up that pending error and carries it
    // through pybind11 to the caller.
    py::object raise = py::module_::import("px3700._errors").attr("_store_failed");
    py::object exc = raise(failure);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// The handle behind the Python object. An empty pointer means closed, so closing twice is
// harmless.
struct PyStore {
    std::unique_ptr<store::Store> store;
    store::Store& Get() {
        // Inside Call this error is raised without the GIL, which is fine as it is a plain C++
        // exception until pybind11 translates it. It is not a Failure, so it passes through Call
        // and arrives as ValueError.
        if (!store)
            throw py::value_error("the store is closed");
        return *store;
    }
};

} // namespace

void BindStore(py::module_& m) {
    py::module_ s = m.def_submodule("store", "The site's store (SQLite or PostgreSQL).");
    py::class_<PyStore>(s, "_Store")
        .def_property_readonly("engine", [](PyStore& p) { return std::string(p.Get().Engine()); })
        .def_property_readonly(
            "schema_version",
            [](PyStore& p) { return Call([&] { return p.Get().SchemaVersion(); }); })
        .def("close", [](PyStore& p) { p.store.reset(); })
        .def("transits",
             [](PyStore& p, std::int64_t since, py::object until) {
                 // Rows are gathered in C++ first because the callback runs without the GIL and
                 // may not build Python tuples. The whole range is therefore in memory at once,
                 // and a failure midway raises without handing over a partial list.
                 std::vector<store::TransitRow> rows;
                 // Reads a Python object, so it has to come before Call releases the GIL. None
                 // leaves the end of the range unset.
                 const auto end = OptionalTime(until);
                 Call([&] {
                     p.Get().Transits(FromMicros(since), end,
                                      [&](const store::TransitRow& r) { rows.push_back(r); });
                     return 0;
                 });
                 py::list out;
                 for (const auto& r : rows)
                     out.append(TransitTuple(r));
                 return out;
             })
        .def("decisions",
             [](PyStore& p, std::int64_t since, py::object until) {
                 // Same two stages as transits: collect without the GIL, then convert with it.
                 std::vector<store::DecisionRow> rows;
                 const auto end = OptionalTime(until);
                 Call([&] {
                     p.Get().Decisions(FromMicros(since), end,
                                       [&](const store::DecisionRow& r) { rows.push_back(r); });
                     return 0;
                 });
                 py::list out;
                 for (const auto& r : rows)
                     out.append(py::make_tuple(r.id, r.host, r.line, r.terminal, r.card,
                                               std::string(store::ToText(r.outcome)),
                                               Micros(r.decided)));
                 return out;
             })
        .def("cards",
             [](PyStore& p) {
                 const auto cards = Call([&] { return p.Get().Cards(); });
                 py::list out;
                 for (const auto& c : cards)
                     out.append(CardTuple(c));
                 return out;
             })
        .def("find_card",
             [](PyStore& p, std::int64_t code) -> py::object {
                 const auto card = Call([&] { return p.Get().FindCard(code); });
                 return card ? py::object(CardTuple(*card)) : py::object(py::none());
             })
        .def("put_cards",
             [](PyStore& p, const py::sequence& cards, bool replaceAll) {
                 std::vector<store::AllowedCard> list;
                 // Every card is converted before the store is called, so one malformed card
                 // raises while the list in the store is still untouched.
                 for (const auto& c : cards)
                     list.push_back(CardFrom(c.cast<py::sequence>()));
                 Call([&] {
                     p.Get().PutCards(list, replaceAll);
                     return 0;
                 });
             })
        .def("remove_card",
             [](PyStore& p, std::int64_t code) {
                 return Call([&] { return p.Get().RemoveCard(code); });
             })
        .def("states", [](PyStore& p) {
            const auto rows = Call([&] { return p.Get().States(); });
            py::list out;
            for (const auto& r : rows)
                out.append(
                    py::make_tuple(r.host, r.line, r.terminal, r.up, Micros(r.since), r.detail));
            return out;
        });
    s.def(
        "open",
        [](const std::string& location, bool readOnly) {
            store::OpenOptions options;
            options.readOnly = readOnly;
            auto p = std::make_unique<PyStore>();
            // If opening fails, Call throws and p is destroyed, so Python never receives a _Store
            // that was not opened.
            p->store = Call([&] { return store::Open(location, options); });
            return p;
        },
        py::arg("location"), py::arg("read_only") = false);
    s.def("parse_time", [](const std::string& text, bool endOfDay) -> py::object {
        // Text that yields no time gives None instead of an exception, so the caller has to check
        // for it.
        const auto t = store::ParseUserTime(text, endOfDay);
        return t ? py::object(py::int_(Micros(*t))) : py::object(py::none());
    });
}
