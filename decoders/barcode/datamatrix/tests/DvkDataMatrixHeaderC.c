/* The public header stays plain C99. */
#include "DvkDataMatrix.h"

int dvkDataMatrixHeaderCompiles(void);
int dvkDataMatrixHeaderCompiles(void) { return DATAMATRIX_NOT_FOUND + DATAMATRIX_OK; }
