// Matrix toolkit: small dense matrices and vectors of doubles on the heap, the
// operations that edge fitting, pattern sampling and pose estimation share
// (product, Gauss-Jordan inverse, symmetric eigen decomposition, principal
// components), and the two operations on rigid transforms.
//
// Storage is row-major: element (i, j) of a DMatrix is data[i * cols + j].
// Results go into matrices and vectors the caller created with the right shape;
// nothing resizes its output, and an output must not alias an input unless the
// function says so. Status: 0 done, -1 failed (wrong shape, allocation failure,
// singular matrix), and outputs stay untouched on a shape failure unless the
// function says otherwise. Records are never null. No module state: every
// function is reentrant.
#pragma once

#include <cstdint>

#include "morun/camera.h"

// A matrix that owns its element array (rows * cols doubles, row-major).
struct DMatrix {
    double* data;
    int32_t rows;
    int32_t cols;
};

// A vector of `length` doubles. Made by arVectorCreate it owns its elements;
// the eigen solver also uses views held by value whose `data` points into
// another vector or a matrix row, which own nothing and are never destroyed.
struct DVector {
    double* data;
    int32_t length;
};

// The largest block arMatrixInvertBlock takes: its row bookkeeping is a fixed table.
constexpr int kMaxInvertRows = 50;

// Working matrices and vectors up to these sizes live on the stack, larger
// ones on the heap: the decompositions of small matrices allocate nothing.
constexpr int kSmallSquareCells = 16;  // a 4 x 4 matrix
constexpr int kSmallVectorLength = 8;

// Pivot magnitudes at or below this make a matrix singular for inversion.
constexpr double kInvertPivotEpsilon = 1e-10;

// New matrix / vector with uninitialised elements; null for a negative or
// too large size or when memory cannot be had (nothing is left allocated).
DMatrix* arMatrixCreate(int rows, int cols);
DVector* arVectorCreate(int length);
// Frees the elements and the record; null is accepted. Always 0.
int arMatrixDestroy(DMatrix* m);
int arVectorDestroy(DVector* v);

// dest = src; -1 unless the shapes are equal.
int arMatrixCopy(DMatrix* dest, const DMatrix* src);
// A new matrix of src's shape and elements, or null.
DMatrix* arMatrixClone(const DMatrix* src);
// dest = a x b, each element a running sum over k in increasing order; -1 unless
// a.cols = b.rows, dest.rows = a.rows and dest.cols = b.cols.
int arMatrixProduct(DMatrix* dest, const DMatrix* a, const DMatrix* b);

// Replaces a square matrix by its inverse. -1 for a non-square, empty or singular
// matrix or one larger than kMaxInvertRows; a singular matrix is left as far as
// the elimination got.
int arMatrixInvertInPlace(DMatrix* m);
// Gauss-Jordan inverse, in place, of the n x n block whose element (i, j) is
// block[i * stride + j]: row pivoting on the largest magnitude (the first of
// equal ones), a pivot <= kInvertPivotEpsilon fails. Returns `block`, or null
// for n < 1, n > kMaxInvertRows (block untouched) and a singular block
// (partially eliminated, no rollback).
double* arMatrixInvertBlock(double* block, int n, int stride);

// Sum of a[i] * b[i]. The lengths must be equal (asserted; every caller has
// them equal, and a release build reads only the shorter length).
double arVectorDot(const DVector* a, const DVector* b);
// Turns x into the Householder vector that maps x onto a multiple of e0, in
// place, and returns that multiple (-sign(x[0]) |x|). An all-zero x stays
// unchanged and gives 0.
double arVectorReflector(DVector* x);

// Householder reduction of the symmetric n x n `a` (only its upper triangle is
// read) to tridiagonal form: d gets the diagonal (length n), e the sub-diagonal
// (length n - 1, e[k] couples rows k and k + 1), and the rows of `a` the
// orthonormal basis of the reduction. -1 on any shape mismatch.
int arMatrixToTridiagonal(DMatrix* a, DVector* d, DVector* e);
// Eigen decomposition of the symmetric n x n `a` (n >= 2): `values` gets the
// eigenvalues in descending order (equal values keep the solver's order) and
// row i of `a` the unit eigenvector of values[i]. QR sweeps with a shift stop
// when an off-diagonal is within 1e-6 of its neighbouring diagonal magnitudes,
// at most 100 per eigenvalue (more is not reported). -1 on a shape mismatch,
// n < 2 or allocation failure.
int arMatrixSymmetricEigen(DMatrix* a, DVector* values);

// mean[j] = average of column j of the N x D `a`; -1 if N <= 0, D <= 0 or
// mean.length != D.
int arMatrixColumnMean(const DMatrix* a, DVector* mean);
// Subtracts mean from every row of `a`; -1 if mean.length != a.cols.
int arMatrixSubtractMean(DMatrix* a, const DVector* mean);
// out = a a^T (N x N) / out = a^T a (D x D) for the N x D `a`; only i <= j is
// summed, the rest mirrored. -1 unless out has that shape.
int arMatrixTimesTranspose(const DMatrix* a, DMatrix* out);
int arMatrixTransposeTimes(const DMatrix* a, DMatrix* out);
// Maps the eigenvectors u (rows, N x N) of a a^T to unit eigenvectors of a^T a:
// evec(i, .) = u(i, .) a / sqrt|values[i]|, for N x D `a`. From the first
// values[i] < 1e-16 on, values[i] = 0 and row i of evec is zero. -1 unless
// N > 0, D > 0, u is N x N, evec N x D and values has length N.
int arMatrixLiftEigenvectors(const DMatrix* a, const DMatrix* u, DMatrix* evec, DVector* values);
// Principal axes of the already centred N x D samples `a` (one per row), with
// m = min(N, D): evec (m x D) row i the axis of values[i] (the eigenvalues of
// a^T a, descending); axes from the first value below 1e-16 on are zero rows
// with value 0. -1 unless N >= 2, D >= 2 and the shapes agree, or on
// allocation failure.
int arMatrixPrincipalComponentsCentered(DMatrix* a, DMatrix* evec, DVector* values);
// Principal component analysis of N x D samples (rows are points; `input` is
// not changed): mean gets the centroid, evec (m x D, m = min(N, D)) the unit
// principal axes, largest variance first, and values the fractions of the
// total variance. For points in the plane, row 0 of evec is the direction of
// the best-fitting line through mean. Points that all coincide give zero axes,
// NaN fractions and 0. -1 unless N >= 2, D >= 2 and the shapes agree (nothing
// written); after a later failure values are still normalised.
int arMatrixPrincipalComponents(const DMatrix* input, DMatrix* evec, DVector* values,
                                DVector* mean);
// The same, bit for bit, working in `a` itself (it is left centred and scaled)
// instead of a copy: no heap for D <= 4.
int arMatrixPrincipalComponentsInPlace(DMatrix* a, DMatrix* evec, DVector* values, DVector* mean);

// Transforms read as 4 x 4 homogeneous matrices with fourth row (0, 0, 0, 1);
// rotation and translation as in camera/camera.h (mm).
//
// dest = source^-1 by general Gauss-Jordan elimination (not the rigid closed
// form, so a scaled or sheared transform inverts too). dest may be &source.
// A singular source gives -1 and leaves dest untouched.
int arTransformInverse(const Transform3x4& source, Transform3x4* dest);
// out = a b, the transform that applies b first, then a. out may be &a or &b.
// Always 0.
int arTransformMultiply(const Transform3x4& a, const Transform3x4& b, Transform3x4* out);
