# Whether the Python module (python/) is built: -DKELDAR_PYTHON=AUTO (when
# pybind11 and the development files of the Python found are there), ON
# (or fail) or OFF. The Python is Debian's /usr/bin/python3 unless
# -DPython3_EXECUTABLE names another: the first python3 on the PATH may be
# a version manager's without numpy. The sanitizer builds leave the module
# out (that Python cannot load an instrumented extension). Sets
# KELDAR_PYTHON_MODULE; when it is ON every library is compiled as
# position-independent code, so that the extension can link them (without
# semantic interposition, so that the code inlines as in the programs).
set(KELDAR_PYTHON AUTO CACHE STRING "The Python module: AUTO, ON or OFF")
set_property(CACHE KELDAR_PYTHON PROPERTY STRINGS AUTO ON OFF)
set(KELDAR_PYTHON_MODULE OFF)
if(KELDAR_PYTHON STREQUAL "OFF")
  message(STATUS "Python module left out (KELDAR_PYTHON=OFF)")
elseif(KELDAR_SANITIZE OR KELDAR_TSAN)
  message(STATUS "Python module left out of the sanitizer build")
else()
  if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python of the module")
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    message(STATUS "Python module for ${Python3_EXECUTABLE} (Python ${Python3_VERSION}, pybind11 ${pybind11_VERSION})")
    set(KELDAR_PYTHON_MODULE ON)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fno-semantic-interposition)
  elseif(KELDAR_PYTHON STREQUAL "ON")
    message(FATAL_ERROR "KELDAR_PYTHON=ON but pybind11 or the Python development files were not found: apt-get install pybind11-dev python3-pybind11 python3-dev")
  else()
    message(STATUS "Python module left out: pybind11 or the Python development files not found (apt-get install pybind11-dev python3-pybind11 python3-dev)")
  endif()
endif()
