// The extension kvst._kvst: the module's exceptions, its Qt runtime and the
// bindings of each role. The package kvst (kvst/__init__.py) re-exports it.
#include "bank.h"
#include "bindings.h"
#include "runtime.h"

#include "bus/trace.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// The three types are filled in at import and read by the exception translator. Each pointer holds
// a reference that is not released, so the types outlive changes to the module's attributes.
PyObject* errorType = nullptr;
PyObject* timeoutType = nullptr;
PyObject* portErrorType = nullptr;

PyObject* newException(py::module_& m, const char* name, const char* doc, PyObject* bases)
{
    // The prefix makes tracebacks show kvst.Error, the package's name, and not the extension's.
    const std::string full = std::string("kvst.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
    // Null means Python has already set the error, which is passed on so that the import fails
    // with it.
    if (!type)
        throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

} // namespace

PYBIND11_MODULE(_kvst, m)
{
    m.doc() = "The balancer loop from Python: the battery tester, the battery bank, the sniffer and captures.";
    m.attr("__version__") = KVST_VERSION;

    errorType = newException(m, "Error", "Base of the exceptions kvst raises.", PyExc_Exception);
    {
        // Two bases let a script catch it with either except kvst.Error or except TimeoutError.
        py::tuple bases = py::make_tuple(py::handle(errorType), py::handle(PyExc_TimeoutError));
        timeoutType = newException(m, "Timeout", "A wait ran out of time (also a TimeoutError).", bases.ptr());
    }
    portErrorType = newException(m, "PortError",
                                 "A port that cannot be opened or went away; .port names it.", errorType);

    // The derived types are caught before Error, which would otherwise take them all. Other
    // exceptions leave the translator and go on to pybind11's remaining ones.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const kvst_py::PortError& e) {
            // An instance is built by hand because it has to carry the port attribute, which
            // PyErr_SetString() cannot attach.
            py::object exc = py::reinterpret_borrow<py::object>(portErrorType)(e.what());
            exc.attr("port") = e.port;
            PyErr_SetObject(portErrorType, exc.ptr());
        } catch (const kvst_py::Timeout& e) {
            PyErr_SetString(timeoutType, e.what());
        } catch (const kvst_py::Error& e) {
            PyErr_SetString(errorType, e.what());
        }
    });

    // The programs print traces only when asked; a script gets none.
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});

    kvst_py::startRuntime();
    m.def("_waiters", &kvst_py::waitersNow, "Threads waiting inside kvst now (for tests).");

    kvst_py::bindLoop(m);
    kvst_py::bindCapture(m);
    kvst_py::bindSniffer(m);
    kvst_py::bindBank(m);
}
