// The exponential of the move costs. Every kernel calls this one function so
// that all builds evaluate the costs alike.
#pragma once

namespace segcore {

double costExp(double x);

}  // namespace segcore
