/* libDvkRS.so: Reed-Solomon error correction over GF(q), q a prime or a
 * prime power below 2048.
 *
 * Memory: an environment belongs to its creator and is freed only by
 * DVKRS_ReleaseEnv.  Symbols are corrected in the caller's array.
 *
 * Every export takes one module-wide lock: calls from several threads are
 * serialised (an environment's work arrays are used by one call at a time). */
#ifndef DVK_RS_H
#define DVK_RS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVKRS_BUILD)
#define DVKRS_API __attribute__((visibility("default")))
#else
#define DVKRS_API
#endif

#define DVKRS_OK 0
#define DVKRS_UNCORRECTABLE (-1)
#define DVKRS_INVALID_ARGUMENT (-2)
#define DVKRS_NO_MEMORY (-4)
/* Field sizes from this one on are refused (-4). */
#define DVKRS_MAX_FIELD_SIZE 2048

/* Opaque: its work areas are sized from the field at creation. */
typedef struct RsEnv RsEnv;

/* "DvkRS v1.2.0.0": 0 when it fits with room to spare (length above 15);
 * else 1 with at most length - 1 characters and a NUL.  length 0 or a NULL
 * buffer: 1, nothing written. */
DVKRS_API int DVKRS_GetVersion(char *buffer, unsigned length);

/* base: the prime p of an extension field GF(p^m) whose polynomial poly
 * (base-p digits, least significant first, monic, primitive) has degree m
 * with p^m == size; or, with poly <= 0, the generator of the prime field
 * GF(size).  firstRoot 0 or 1: syndromes at alpha^firstRoot onwards.
 * -2 for bad arguments (also a polynomial that is not primitive, a size
 * that is not base^m, a base that does not generate the prime field);
 * -4 for size >= 2048 or no memory.  0 with *env set. */
DVKRS_API int DVKRS_CreateEnviroment(int base, int size, int poly, int firstRoot, RsEnv **env);

/* Frees *env and sets it to NULL; always 0. */
DVKRS_API int DVKRS_ReleaseEnv(RsEnv **env);

/* Corrects symbols[0 .. length-1] (symbols[k] is the coefficient of x^k:
 * the last transmitted symbol first) with nCheck check symbols.
 * *corrected: 0 clean, the number of corrected symbols, or -1.  Answers 0,
 * or -1 when the word cannot be corrected; the symbols are then exactly as
 * they came.  name (may be NULL) names the trace sub-folder of the call; a
 * name holding '/' or ".." gives no trace. */
DVKRS_API int DVKRS_CorrectErrors(RsEnv *env, int *symbols, int length, int nCheck, const char *name,
                                  int *corrected);

#ifdef __cplusplus
}
#endif

#endif /* DVK_RS_H */
