// kvst.read_capture: the frames of a capture file as kvst-replay prints them.
#include "bindings.h"
#include "runtime.h"

#include "capture/capture_reader.h"
#include "capture/frame_stream.h"
#include "capture/frame_text.h"

#include <pybind11/stl.h>

#include <memory>

namespace py = pybind11;

namespace kvst_py {
namespace {

// What Python gets for one frame. It owns copies of its texts and bytes, so a frame stays valid
// after the iteration has moved on or ended.
struct PyFrame {
    // Kept as whole microseconds next to the double in time, so that the printed stamp has no
    // rounding error.
    int64_t sinceFirstUs = 0;
    double time = 0;       // s since the first packet
    double timestamp = 0;  // s since 1970 (the capture's clock)
    // Stays None when the stream gives neither inbound nor outbound.
    py::object direction = py::none();
    std::string kind;
    std::string name;
    py::dict fields;
    // None for noise, which carries no CRC verdict; otherwise a bool.
    py::object crc = py::none();
    std::string text;
    py::bytes bytes;
};

const char* kindText(capture::SplitFrame::Kind k)
{
    switch (k) {
    case capture::SplitFrame::Kind::Header: return "header";
    case capture::SplitFrame::Kind::Record: return "record";
    case capture::SplitFrame::Kind::Noise: break;
    }
    // Noise leaves the switch by break, so the function returns a text for any value.
    return "noise";
}

// The line's "key=value" words after its name, as kvst-replay writes them;
// the CRC state has its own attribute.
py::dict fieldsOf(const std::string& text)
{
    py::dict d;
    // The first word is the name and is skipped. A text without a blank has no fields and gives an
    // empty dict.
    size_t pos = text.find(' ');
    while (pos != std::string::npos) {
        const size_t start = pos + 1;
        size_t end = text.find(' ', start);
        // A value runs on to the next word that has a key of its own, so a
        // serial with a blank stays whole.
        while (end != std::string::npos) {
            // The next word has its own key if an equals sign comes before the following blank. In
            // "X id=3 serial=A B crc=ok" the word B has none, so the value grows to "A B" and ends
            // before crc.
            const size_t eq = text.find('=', end + 1);
            const size_t blank = text.find(' ', end + 1);
            if (eq != std::string::npos && (blank == std::string::npos || eq < blank))
                break;
            end = blank;
        }
        const std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A word without an equals sign is passed over.
        if (const size_t eq = word.find('='); eq != std::string::npos) {
            const std::string key = word.substr(0, eq);
            if (key != "crc")
                d[py::str(key)] = word.substr(eq + 1);
        }
        pos = end;
    }
    return d;
}

// A one-pass iterator: the constructor opens the file, next() turns one stream frame into a
// PyFrame, and the end of the stream drops stream_, which marks the iteration as finished.
class CaptureFrames {
public:
    CaptureFrames(std::string path, bool strict) : path_(std::move(path)), strict_(strict)
    {
        capture::ReadError error;
        std::string message;
        // Opened in the constructor, so a file that cannot be read raises at the read_capture call
        // and not at the first step of a loop.
        reader_ = capture::CaptureReader::openFile(path_, error, message);
        if (!reader_)
            throw Error(path_ + ": " + message);
        stream_ = std::make_unique<capture::FrameStream>(*reader_);
    }

    PyFrame next()
    {
        // After the end each further call stops again, also when the first one raised the error
        // for a cut file.
        if (!stream_)
            throw py::stop_iteration();
        capture::StreamFrame f;
        if (!stream_->next(f)) {
            // Read before the stream is dropped, since the status comes from it. The reader stays,
            // as the error text below still needs its message and packet count.
            const bool cut = stream_->status() == capture::CaptureReader::Status::Truncated;
            // Set before the throw, so .truncated is right in strict mode too.
            truncated_ = cut;
            stream_.reset();
            if (cut && strict_)
                throw Error(path_ + ": " + capture::describe(capture::ReadError::Truncated) + " (" +
                            reader_->message() + "); " + std::to_string(reader_->packetsRead()) +
                            " whole packets read");
            throw py::stop_iteration();
        }
        PyFrame p;
        p.timestamp = static_cast<double>(f.timestampUs) / 1e6;
        // Subtracted as integers and only then turned into seconds.
        p.sinceFirstUs = f.timestampUs - stream_->firstUs();
        p.time = static_cast<double>(p.sinceFirstUs) / 1e6;
        if (f.direction == capture::Direction::Inbound)
            p.direction = py::str("in");
        else if (f.direction == capture::Direction::Outbound)
            p.direction = py::str("out");
        p.kind = kindText(f.kind);
        p.text = capture::describeFrame(f.split());
        // The name is the text up to the first blank; without one, find gives npos and substr
        // takes the whole text.
        p.name = p.text.substr(0, p.text.find(' '));
        p.fields = fieldsOf(p.text);
        if (f.kind != capture::SplitFrame::Kind::Noise)
            p.crc = py::bool_(f.crcOk);
        // Copies the data, because f is a local that ends with this call.
        p.bytes = py::bytes(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
        return p;
    }

    bool truncated() const { return truncated_; }

private:
    std::string path_;
    bool strict_ = true;
    bool truncated_ = false;
    // Declared before stream_, which is built on *reader_: members are destroyed in reverse order,
    // so the stream goes first.
    std::unique_ptr<capture::CaptureReader> reader_;
    std::unique_ptr<capture::FrameStream> stream_;
};

// Seconds as kvst-replay writes them: whole microseconds, never the locale's comma.
std::string stampText(int64_t us)
{
    char buf[40];
    const long long frac = us % 1000000 < 0 ? -(us % 1000000) : us % 1000000;
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(us / 1000000), frac);
    return buf;
}

// Each word is padded to three characters, so the texts behind it line up.
std::string directionWord(const py::object& d) { return d.is_none() ? "?  " : d.cast<std::string>() == "in" ? "in " : "out"; }

} // namespace

void bindCapture(py::module_& m)
{
    // No constructor is bound; frames come from iterating over CaptureFrames.
    py::class_<PyFrame>(m, "Frame", "One frame of a capture, as kvst-replay prints it.")
        .def_readonly("time", &PyFrame::time, "Seconds since the capture's first packet.")
        .def_readonly("timestamp", &PyFrame::timestamp, "Seconds since 1970-01-01 UTC.")
        .def_readonly("direction", &PyFrame::direction, "\"in\" (from the loop), \"out\" (to it) or None.")
        .def_readonly("kind", &PyFrame::kind, "\"header\", \"record\" or \"noise\".")
        .def_readonly("name", &PyFrame::name,
                      "Command or record type (QUERY_CELL_MEASUREMENTS, CELL_MEASUREMENT, PREAMBLE, ...).")
        .def_readonly("fields", &PyFrame::fields, "The line's fields as texts: {'id': '3', 'voltage': '3300mV', ...}.")
        .def_readonly("crc", &PyFrame::crc, "True when the CRC is right, False when not, None for noise.")
        .def_readonly("text", &PyFrame::text, "The line kvst-replay prints after time and direction.")
        .def_readonly("bytes", &PyFrame::bytes, "The frame's bytes.")
        .def("__str__",
             [](const PyFrame& f) { return stampText(f.sinceFirstUs) + " " + directionWord(f.direction) + " " + f.text; })
        .def("__repr__", [](const PyFrame& f) {
            return "<kvst.Frame " + stampText(f.sinceFirstUs) + " " + directionWord(f.direction) + " " + f.text + ">";
        });

    // iter() and the with block return this same object by reference; its unique_ptr members rule
    // out a copy. A second loop therefore goes on where the first one stopped. __exit__ does
    // nothing and returns None, so exceptions from the block go on.
    py::class_<CaptureFrames>(m, "CaptureFrames", "The frames of a capture file, one at a time.")
        .def("__iter__", [](CaptureFrames& c) -> CaptureFrames& { return c; }, py::return_value_policy::reference)
        .def("__next__", &CaptureFrames::next)
        .def_property_readonly("truncated", &CaptureFrames::truncated,
                               "After the end: the file was cut short (strict=False).")
        .def("__enter__", [](CaptureFrames& c) -> CaptureFrames& { return c; }, py::return_value_policy::reference)
        .def("__exit__", [](CaptureFrames&, const py::args&) {});

    // strict can only be given by name, so a call cannot pass a bare True or False by position.
    m.def(
        "read_capture", [](const std::string& path, bool strict) { return std::make_unique<CaptureFrames>(path, strict); },
        py::arg("path"), py::kw_only(), py::arg("strict") = true,
        "The frames of a pcap or pcapng capture of the loop, in the order kvst-replay prints\n"
        "them. Raises kvst.Error when the file is not a capture of the loop; a file cut\n"
        "short yields its whole frames and then raises kvst.Error (strict=True) or just\n"
        "ends with .truncated set (strict=False).");
}

} // namespace kvst_py
