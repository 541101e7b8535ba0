#pragma once

namespace orvel {

/// Visits a variant with one lambda per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang 14, which builds the fuzz targets, does not deduce aggregates yet.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace orvel
