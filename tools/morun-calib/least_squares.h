// The non-linear least-squares call both calibration fits make: Eigen's
// Levenberg-Marquardt on central numerical differences, run to convergence.
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

// Minimises the residuals of `cost` (an Eigen functor: inputs(), values(),
// operator()(x, residuals)) from *x, in place.
template <typename Cost>
void calibLeastSquares(const Cost& cost, Eigen::VectorXd* x) {
    Eigen::NumericalDiff<Cost, Eigen::Central> numeric(cost);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Cost, Eigen::Central>> lm(numeric);
    lm.parameters.ftol = 1e-14;
    lm.parameters.xtol = 1e-14;
    // Evaluations, the numerical Jacobian's included (two per parameter): about
    // 100 steps, far more than a fit from a sound guess takes.
    lm.parameters.maxfev = 100 * (2 * cost.inputs() + 1);
    lm.minimize(*x);
}
