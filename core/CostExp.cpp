#include "CostExp.hpp"

#include <cmath>

namespace segcore {

double costExp(double x) { return std::exp(x); }

}  // namespace segcore
