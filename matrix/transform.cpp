// Inverse and composition of rigid transforms (3 x 4, implied fourth row 0 0 0 1).
#include <array>

#include "morun/matrix.h"

int arTransformInverse(const Transform3x4& source, Transform3x4* dest) {
    // The work matrix lives on the stack: this runs every frame, and an
    // allocation that could fail would have nowhere sound to go.
    std::array<double, 16> cells;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) cells[i * 4 + j] = source[i][j];
    cells[12] = 0.0;
    cells[13] = 0.0;
    cells[14] = 0.0;
    cells[15] = 1.0;
    DMatrix work{cells.data(), 4, 4};
    // A singular source would leave half-eliminated rows: report it instead
    // of handing them out as an inverse.
    if (arMatrixInvertInPlace(&work) < 0) return -1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) (*dest)[i][j] = cells[i * 4 + j];
    return 0;
}

int arTransformMultiply(const Transform3x4& a, const Transform3x4& b, Transform3x4* out) {
    // Built in a local, so out may be one of the inputs.
    Transform3x4 product;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j)
            product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        product[i][3] += a[i][3];
    }
    *out = product;
    return 0;
}
