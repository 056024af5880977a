// _keldar: the extension module under the keldar package, a thin binding
// over the reader library. It converts the arguments, releases the GIL
// while the reader works, hands the buffers the rows were read into to
// numpy (a capsule owns each) and turns a Failure into the exception of
// its kind (keldar._errors). Selections arrive resolved into their parts
// and the results come back as plain arrays, lists and dicts; the
// package's Python modules make the API of them.
//
// A reader::Database serves one call at a time: each Database here holds a
// lock of its own around its calls, so Python threads may share it, and
// different Databases are read on their threads at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keldar_version.h"
#include "platform/interrupt.h"
#include "reader/reader.h"
#include "reader/stats.h"

namespace py = pybind11;

namespace {

namespace reader = keldar::reader;
using reader::Failure;
using reader::FailureKind;
using std::int32_t;
using std::int64_t;

std::string utf8_text(const std::string& bytes) { return reader::valid_utf8(bytes); }

// Raises the exception of the failure's kind, made by keldar._errors; a
// selection or window that does not fit is a ValueError.
[[noreturn]] void raise_failure(const py::object& shown, const Failure& f) {
  const std::string text = utf8_text(f.text);
  if (f.kind == FailureKind::Usage) throw py::value_error(text);
  py::object code = f.code != 0 ? py::object(py::int_(f.code)) : py::object(py::none());
  py::object routine = f.routine.empty() ? py::object(py::none()) : py::object(py::str(f.routine));
  py::object error =
      py::module_::import("keldar._errors")
          .attr("failure")(std::string(reader::kind_name(f.kind)), shown, text, code, routine);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// A block of memory from malloc that becomes the data of a numpy array:
// never cleared (pages that are not written cost nothing), shrunk in
// place to what was filled, and freed by the array's capsule.
class Buffer {
 public:
  explicit Buffer(int64_t values) {
    p_ = static_cast<float*>(std::malloc(static_cast<std::size_t>(std::max<int64_t>(values, 1)) *
                                         4));
  }
  ~Buffer() { std::free(p_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  float* data() const { return p_; }
  // The array of `shape` over the first values, owning the block.
  py::array_t<float> array(std::vector<py::ssize_t> shape) {
    py::ssize_t values = 1;
    for (const py::ssize_t n : shape) values *= n;
    if (void* q = std::realloc(p_, static_cast<std::size_t>(std::max<py::ssize_t>(values, 1)) * 4))
      p_ = static_cast<float*>(q);
    float* owned = p_;
    p_ = nullptr;
    py::capsule owner(owned, [](void* q) { std::free(q); });
    return py::array_t<float>(shape, owned, owner);
  }

 private:
  float* p_ = nullptr;
};

template <class T>
py::array_t<T> to_array(std::vector<T>&& v) {
  auto* owned = new std::vector<T>(std::move(v));
  py::capsule owner(owned, [](void* q) { delete static_cast<std::vector<T>*>(q); });
  return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, owned->data(), owner);
}

reader::Window window_of(std::optional<double> start, std::optional<double> stop, int64_t every) {
  if (every < 1) throw py::value_error("every must be at least 1, not " + std::to_string(every));
  reader::Window w;
  w.has_from = start.has_value();
  w.has_to = stop.has_value();
  w.from = start.value_or(0);
  w.to = stop.value_or(0);
  w.every = every;
  return w;
}

// The grid rule's verdict in the words of dyn info.
const char* grid_words(keldar::exp::GridVerdict::Kind kind) {
  using Kind = keldar::exp::GridVerdict::Kind;
  switch (kind) {
    case Kind::TooFewSteps: return "fewer than 2 steps";
    case Kind::NotRising: return "times not finite and rising";
    case Kind::Even: return "even";
    case Kind::Uneven: return "uneven";
  }
  return "";
}

// One opened database; `shown` is the path as the caller gave it, for the
// messages.
class Database {
 public:
  Database(const py::bytes& path, py::object shown) : shown_(std::move(shown)) {
    const std::string p = path;
    run([&](Failure& f) { return db_.open(p, f); });
  }

  void close() {
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> held(m_);
    db_.close();
  }
  bool closed() const {
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> held(m_);
    return !db_.is_open();
  }

  py::list names() const {
    py::list out;
    for (const std::string& n : stored_names()) out.append(py::str(utf8_text(n)));
    return out;
  }
  py::list raw_names() const {
    py::list out;
    for (const std::string& n : stored_names()) out.append(py::bytes(n));
    return out;
  }
  int64_t results() const { return static_cast<int64_t>(stored_names().size()); }

  std::vector<int32_t> select(const std::vector<int64_t>& numbers,
                              const std::vector<py::bytes>& names,
                              const std::vector<py::bytes>& patterns) const {
    reader::Selection sel;
    sel.numbers = numbers;
    for (const py::bytes& n : names) sel.names.push_back(n);
    for (const py::bytes& p : patterns) sel.patterns.push_back(p);
    std::vector<int32_t> out;
    run([&](Failure& f) { return db_.select(sel, out, f); });
    return out;
  }

  py::array_t<float> times() {
    std::vector<float> t;
    run([&](Failure& f) {
      const std::vector<float>* kept = nullptr;
      if (!db_.times(kept, f)) return false;
      t = *kept;
      return true;
    });
    return to_array(std::move(t));
  }

  int64_t count_rows(std::optional<double> start, std::optional<double> stop, int64_t every) {
    const reader::Window w = window_of(start, stop, every);
    int64_t rows = 0;
    run([&](Failure& f) { return db_.count_rows(w, rows, f); });
    return rows;
  }

  py::tuple read(const std::vector<int32_t>& numbers, std::optional<double> start,
                 std::optional<double> stop, int64_t every) {
    const reader::Window w = window_of(start, stop, every);
    const int64_t k = static_cast<int64_t>(numbers.size());
    int64_t capacity = 0;
    run([&](Failure&) { return (capacity = db_.row_capacity(w), true); });
    if (k > 0 && capacity > std::numeric_limits<int64_t>::max() / 4 / k)
      raise_failure(shown_, too_large(capacity, k));
    Buffer values(capacity * k), times(capacity);
    if (values.data() == nullptr || times.data() == nullptr)
      raise_failure(shown_, too_large(capacity, k));
    int64_t rows = 0;
    run([&](Failure& f) {
      return db_.read_into(numbers, w, capacity, times.data(), values.data(), rows, f);
    });
    return py::make_tuple(times.array({rows}), values.array({rows, k}));
  }

  py::dict stats(const std::vector<int32_t>& numbers, std::optional<double> start,
                 std::optional<double> stop) {
    const reader::Window w = window_of(start, stop, 1);
    std::vector<reader::ResultStats> all;
    run([&](Failure& f) { return reader::stats(db_, numbers, w, all, f); });
    std::vector<int32_t> number;
    std::vector<int64_t> steps, nonfinite;
    std::vector<float> t_first, t_last, min, t_min, max, t_max;
    std::vector<double> mean, stdev, rms;
    py::list name;
    for (const reader::ResultStats& s : all) {
      number.push_back(s.number);
      name.append(py::str(utf8_text(s.name)));
      steps.push_back(s.steps);
      t_first.push_back(s.t_first);
      t_last.push_back(s.t_last);
      min.push_back(s.min);
      t_min.push_back(s.t_min);
      max.push_back(s.max);
      t_max.push_back(s.t_max);
      mean.push_back(s.mean);
      stdev.push_back(s.std);
      rms.push_back(s.rms);
      nonfinite.push_back(s.nonfinite);
    }
    py::dict out;
    out["number"] = to_array(std::move(number));
    out["name"] = name;
    out["steps"] = to_array(std::move(steps));
    out["t_first"] = to_array(std::move(t_first));
    out["t_last"] = to_array(std::move(t_last));
    out["min"] = to_array(std::move(min));
    out["t_min"] = to_array(std::move(t_min));
    out["max"] = to_array(std::move(max));
    out["t_max"] = to_array(std::move(t_max));
    out["mean"] = to_array(std::move(mean));
    out["std"] = to_array(std::move(stdev));
    out["rms"] = to_array(std::move(rms));
    out["nonfinite"] = to_array(std::move(nonfinite));
    return out;
  }

  py::tuple spectrum(int32_t number) {
    std::vector<float> frequency, amplitude;
    run([&](Failure& f) {
      return db_.spectrum(number, reader::Window{}, frequency, amplitude, f);
    });
    return py::make_tuple(to_array(std::move(frequency)), to_array(std::move(amplitude)));
  }

  py::dict summary() {
    reader::Summary s;
    run([&](Failure& f) { return db_.summary(s, f); });
    using Kind = keldar::exp::GridVerdict::Kind;
    const py::object none = py::none();
    const bool has_times = s.rows > 0;
    py::dict out;
    out["results"] = s.results;
    out["steps"] = s.rows;
    out["stored_steps"] = s.stored_steps;
    out["entries_per_pack"] = s.entries;
    out["first_time"] = has_times ? py::object(py::float_(s.first_time)) : none;
    out["last_time"] = has_times ? py::object(py::float_(s.last_time)) : none;
    out["grid"] = grid_words(s.grid.kind);
    const bool stepped = s.grid.kind == Kind::Even || s.grid.kind == Kind::Uneven;
    out["step"] = stepped ? py::object(py::float_(s.grid.first_step)) : none;
    const bool uneven = s.grid.kind == Kind::Uneven;
    out["resampled_steps"] = uneven ? py::object(py::int_(s.grid.resampled_steps)) : none;
    out["resampled_step"] = uneven ? py::object(py::float_(s.grid.resampled_step)) : none;
    out["keldar_millions_to_open"] = s.keldar_millions_to_open;
    out["keldar_millions_for_spectrum"] = s.keldar_millions_for_spectrum;
    return out;
  }

 private:
  // Runs work(failure) -> bool without the GIL and under the lock of this
  // database (a call may wait for another thread's on it); raises its
  // failure. An interruption leaves the database closed and its signal
  // recorded: the signal is Python's to deal with, the record is cleared.
  template <class Work>
  void run(Work work) const {
    Failure f;
    bool ok;
    {
      py::gil_scoped_release nogil;
      const std::lock_guard<std::mutex> held(m_);
      ok = work(f);
      if (!ok && f.kind == FailureKind::Interrupted) keldar::plat::clear_interrupt();
    }
    if (!ok) raise_failure(shown_, f);
  }

  std::vector<std::string> stored_names() const {
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> held(m_);
    return db_.names();
  }

  static Failure too_large(int64_t rows, int64_t k) {
    Failure f;
    f.kind = FailureKind::TooLarge;
    f.text = "not enough memory for " + std::to_string(rows) + " rows of " + std::to_string(k) +
             " results";
    return f;
  }

  mutable reader::Database db_;
  mutable std::mutex m_;
  py::object shown_;
};

}  // namespace

PYBIND11_MODULE(_keldar, m) {
  m.doc() = "The reader of results databases under the keldar package.";
  m.attr("__version__") = keldar::kVersion;
  py::class_<Database>(m, "Database")
      .def(py::init<const py::bytes&, py::object>(), py::arg("path"), py::arg("shown"))
      .def("close", &Database::close)
      .def_property_readonly("closed", &Database::closed)
      .def("names", &Database::names)
      .def("raw_names", &Database::raw_names)
      .def("results", &Database::results)
      .def("select", &Database::select, py::arg("numbers"), py::arg("names"), py::arg("patterns"))
      .def("times", &Database::times)
      .def("count_rows", &Database::count_rows, py::arg("start"), py::arg("stop"), py::arg("every"))
      .def("read", &Database::read, py::arg("numbers"), py::arg("start"), py::arg("stop"),
           py::arg("every"))
      .def("stats", &Database::stats, py::arg("numbers"), py::arg("start"), py::arg("stop"))
      .def("spectrum", &Database::spectrum, py::arg("number"))
      .def("summary", &Database::summary);
}
