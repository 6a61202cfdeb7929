// The store's part of the compiled core, bound when the project builds its store.
#pragma once

#include <pybind11/pybind11.h>

// Adds the submodule `store` to the compiled core.
void BindStore(pybind11::module_& m);
