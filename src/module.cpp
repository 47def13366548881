// The Python extension module `_tolvex` and its one function `run_from_py(content)`, on the
// CPython limited API (stable ABI). The function keeps the interpreter lock for the whole call:
// the run's worker threads never touch Python objects.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ctrl_c_handler.hpp"
#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "support/run_error.hpp"
#include "runner/run_simulation.hpp"

namespace {

constexpr const char* kFullName = "run_from_py()";
constexpr const char* kParameter = "content";

// Adds the note "while processing 'content'" to the exception being raised, through its
// add_note method. Without that method, or when the call fails, the exception stays unchanged.
void add_content_note() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    PyObject* result = PyObject_CallMethod(value, "add_note", "s", "while processing 'content'");
    if (result == nullptr) {
      PyErr_Clear();
    } else {
      Py_DECREF(result);
    }
  }
  PyErr_Restore(type, value, traceback);
}

// Raises TypeError for a value that is not a str (or str subclass).
void raise_not_a_str(PyObject* value) {
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", "str");
    return;
  }
  PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__qualname__");
  if (qualname == nullptr) return;
  if (PyUnicode_Check(qualname)) {
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname, "str");
  } else {
    PyErr_Format(PyExc_TypeError, "'%S' object is not an instance of '%s'", qualname, "str");
  }
  Py_DECREF(qualname);
}

// Finds the one argument `content`, by position or by keyword, or raises TypeError with the
// interpreter's usual texts. Returns a borrowed reference.
PyObject* take_content(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s takes %d positional arguments but %zd %s given", kFullName, 1, nargs,
                 "were");
    return nullptr;
  }
  PyObject* by_keyword = nullptr;
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GetItem(kwnames, i);
    if (name == nullptr) return nullptr;
    if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, kParameter) != 0) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", kFullName, name);
      return nullptr;
    }
    by_keyword = args[nargs + i];
  }
  if (by_keyword != nullptr && nargs == 1) {
    PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", kFullName, kParameter);
    return nullptr;
  }
  PyObject* content = nargs == 1 ? args[0] : by_keyword;
  if (content == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s missing %d required %s %s: '%s'", kFullName, 1, "positional", "argument",
                 kParameter);
  }
  return content;
}

// The exception of a failed run: a ValueError whose only argument is the outermost message of
// `error` (invalid UTF-8 replaced), and whose __cause__ is the error's cause in the same form,
// so a traceback shows why, e.g. "Not a directory (os error 20)" under
// "Failed to create snapshot directory: /dev/null/snaps". A new reference, or nullptr with the
// Python error set.
PyObject* value_error(const tolvex::RunError& error) {
  const std::string& message = error.message();
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;
  PyObject* exception = PyObject_CallFunctionObjArgs(PyExc_ValueError, text, nullptr);
  Py_DECREF(text);
  if (exception == nullptr || error.cause() == nullptr) return exception;
  PyObject* cause = value_error(*error.cause());
  if (cause == nullptr) {
    Py_DECREF(exception);
    return nullptr;
  }
  PyException_SetCause(exception, cause);  // takes the reference
  return exception;
}

// run_simulation with no exception let through to the interpreter. Sizes from the
// configuration are checked before anything is allocated, so a list that still outgrows what
// a vector holds is reported as a run error; any other exception is a fault of the program
// and stops the process like every broken invariant.
tolvex::Expected<void> run_guarded(std::string_view text) noexcept {
  const auto too_large = [](const std::exception& error) {
    return tolvex::unexpected(tolvex::RunError(
        std::string("a size derived from the configuration is too large to store (") +
        error.what() + ")"));
  };
  try {
    return tolvex::runner::run_simulation(text);
  } catch (const std::length_error& error) {
    return too_large(error);
  } catch (const std::bad_alloc& error) {  // std::bad_array_new_length: a length beyond the limit
    return too_large(error);
  } catch (const std::exception& error) {
    tolvex::broken_invariant(std::string("uncaught exception: ") + error.what());
  } catch (...) {
    tolvex::broken_invariant("uncaught exception of unknown type");
  }
}

PyObject* run_from_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject* content = take_content(args, nargs, kwnames);
  if (content == nullptr) return nullptr;
  if (!PyUnicode_Check(content)) {
    raise_not_a_str(content);
    add_content_note();
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(content, &size);
  if (text == nullptr) {
    add_content_note();
    return nullptr;
  }

  tolvex::install_ctrl_c_handler();
  tolvex::init_logging();

  const auto outcome = run_guarded(std::string_view(text, static_cast<std::size_t>(size)));
  if (outcome) {
    Py_RETURN_NONE;
  }
  PyObject* error = value_error(outcome.error());
  if (error == nullptr) return nullptr;
  PyErr_SetObject(PyExc_ValueError, error);
  Py_DECREF(error);
  return nullptr;
}

PyMethodDef run_from_py_definition = {
    "run_from_py",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_from_py)),
    METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
    "run_from_py(content)\n--\n\n",
};

// Raises TypeError unless `object` is an instance of `type` (or of a subtype).
bool expect_instance(PyObject* object, PyTypeObject* type, const char* type_name) {
  if (PyObject_TypeCheck(object, type)) return true;
  PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
  if (qualname != nullptr) {
    PyErr_Format(PyExc_TypeError, "'%S' object is not an instance of '%s'", qualname, type_name);
    Py_DECREF(qualname);
  }
  return false;
}

// The list `__all__` of the module, created when missing. Returns a new reference.
PyObject* module_all(PyObject* module) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr) return nullptr;
    if (PyObject_SetAttrString(module, "__all__", all) != 0) {
      Py_DECREF(all);
      return nullptr;
    }
    return all;
  }
  if (!expect_instance(all, &PyList_Type, "list")) {
    Py_DECREF(all);
    return nullptr;
  }
  return all;
}

int module_exec(PyObject* module) {
  if (!expect_instance(module, &PyModule_Type, "module")) return -1;
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  PyObject* function = PyCMethod_New(&run_from_py_definition, module, module_name, nullptr);
  Py_DECREF(module_name);
  if (function == nullptr) return -1;

  int status = -1;
  PyObject* all = nullptr;
  PyObject* name = PyObject_GetAttrString(function, "__name__");
  if (name != nullptr && expect_instance(name, &PyUnicode_Type, "str")) {
    all = module_all(module);
    if (all != nullptr) {
      if (PyList_Append(all, name) != 0) {
        tolvex::broken_invariant("could not append __name__ to __all__");
      }
      status = PyObject_SetAttr(module, name, function);
    }
  }
  Py_XDECREF(all);
  Py_XDECREF(name);
  Py_DECREF(function);
  return status;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_tolvex",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tolvex() {
  return PyModuleDef_Init(&module_definition);
}
