// Reed-Solomon correction over GF(q): syndromes, the error locator from a
// linear system (Peterson-Gorenstein-Zierler), a root search over the whole
// field and the error values from a second system.  No erasures.
#include "DvkRS.h"

#include "DvkModuleFolder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr char kVersion[] = "DvkRS v1.2.0.0";
constexpr char kMarkerFolder[] = "trace_DvkRS";

// ---- field ---------------------------------------------------------------

struct GaloisField {
    int base = 0;   // p of GF(p^m), or the generator of a prime field
    int size = 0;   // q
    int poly = 0;   // <= 0: prime field
    int degree = 0; // m of an extension field
    std::vector<int> log, exp, inv;
    // exp over two periods: the product of two non-zero elements is
    // exp2[log a + log b] without reducing the sum.
    std::vector<int> exp2;

    bool prime() const { return poly <= 0; }

    int add(int a, int b) const
    {
        if (prime())
            return (a + b) % size;
        if (base == 2)
            return a ^ b;
        int r = 0, scale = 1;
        for (int i = 0; i < degree; ++i, a /= base, b /= base, scale *= base)
            r += ((a % base + b % base) % base) * scale;
        return r;
    }
    int neg(int a) const
    {
        if (prime())
            return (size - a) % size;
        if (base == 2)
            return a;
        int r = 0, scale = 1;
        for (int i = 0; i < degree; ++i, a /= base, scale *= base)
            r += ((base - a % base) % base) * scale;
        return r;
    }
    int mul(int a, int b) const
    {
        if (a == 0 || b == 0)
            return 0;
        if (prime())
            return int((long long)a * b % size);
        return exp2[size_t(log[a] + log[b])];
    }
    int div(int a, int b) const
    {
        if (a == 0)
            return 0;
        if (prime())
            return int((long long)a * inv[b] % size);
        return exp2[size_t(log[a] - log[b] + size - 1)];
    }
    int pow(int e) const { return exp[e % (size - 1)]; }  // alpha^e, e >= 0
};

// x * v modulo the monic field polynomial, through base-p digit vectors.
int timesX(int v, const std::vector<int> &polyDigits, int p)
{
    const int m = int(polyDigits.size()) - 1;
    std::vector<int> d(m + 1, 0);
    for (int i = 0; i < m; ++i, v /= p)
        d[i + 1] = v % p;
    const int lead = d[m];
    if (lead)
        for (int i = 0; i < m; ++i)
            d[i] = ((d[i] - lead * polyDigits[i]) % p + p) % p;
    int r = 0, scale = 1;
    for (int i = 0; i < m; ++i, scale *= p)
        r += d[i] * scale;
    return r;
}

bool isPrime(int n)
{
    if (n < 2)
        return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// -2 for a field that is not one (the tables would not be defined).
int buildField(GaloisField &f)
{
    const int q = f.size;
    f.log.assign(q, 0);
    f.exp.assign(q, 0);
    f.inv.assign(q, -1);
    std::vector<int> polyDigits;
    if (!f.prime()) {
        if (!isPrime(f.base))
            return DVKRS_INVALID_ARGUMENT;
        for (int v = f.poly; v > 0; v /= f.base)
            polyDigits.push_back(v % f.base);
        f.degree = int(polyDigits.size()) - 1;
        long long pm = 1;
        for (int i = 0; i < f.degree && pm <= q; ++i)
            pm *= f.base;
        if (f.degree < 1 || polyDigits.back() != 1 || pm != q)
            return DVKRS_INVALID_ARGUMENT;
    }
    // alpha must have order q-1: every non-zero element once.
    std::vector<char> seen(q, 0);
    int v = f.prime() ? f.base % q : (f.degree == 1 ? timesX(1, polyDigits, f.base) : f.base);
    f.exp[0] = 1;
    for (int i = 1; i <= q - 1; ++i) {
        if (v <= 0 || v >= q || (i < q - 1 && (v == 1 || seen[v])))
            return DVKRS_INVALID_ARGUMENT;
        seen[v] = 1;
        f.exp[i] = v;
        f.log[v] = i;
        v = f.prime() ? int((long long)f.base % q * v % q) : timesX(v, polyDigits, f.base);
    }
    if (f.exp[q - 1] != 1)
        return DVKRS_INVALID_ARGUMENT;
    f.log[0] = -1;
    f.log[1] = 0;
    f.inv[0] = -1;
    for (int e = 1; e < q; ++e)
        f.inv[e] = f.exp[(q - 1 - f.log[e]) % (q - 1)];
    f.exp2.resize(2 * size_t(q - 1));
    for (int e = 0; e < 2 * (q - 1); ++e)
        f.exp2[size_t(e)] = f.exp[size_t(e % (q - 1))];
    return DVKRS_OK;
}

// ---- module state --------------------------------------------------------

struct Module {
    std::mutex lock;
    bool tracing = false;
    dvk::FixedPath traceFolder;
    dvk::FixedPath subFolder;  // current dump folder; the trace folder until a name comes
    unsigned counter = 0;
};

// Never destroyed: a decoder may still release its work at process exit,
// after this library's own destructors have run.
Module &module()
{
    alignas(Module) static unsigned char storage[sizeof(Module)];
    static Module &m = *new (storage) Module;
    return m;
}

__attribute__((constructor)) void dvkrsAttach()
{
    Module &m = module();
    m.traceFolder.set(dvk::moduleFolder(reinterpret_cast<const void *>(&dvkrsAttach)) + "/" + kMarkerFolder);
    m.tracing = dvk::isFolder(m.traceFolder);
    m.subFolder = m.traceFolder;
    m.counter = 0;
}

// ---- trace ---------------------------------------------------------------

struct Dump {
    FILE *f = nullptr;
    ~Dump()
    {
        if (f)
            fclose(f);
    }
    explicit operator bool() const { return f != nullptr; }
    void text(const char *s)
    {
        if (f)
            fputs(s, f);
    }
    void vector(const char *title, const int *v, int n)
    {
        if (!f)
            return;
        fprintf(f, "\n\n%s\n", title);
        for (int i = 0; i < n; ++i)
            fprintf(f, "%03d ", v[i]);
        fputc('\n', f);
    }
};

void writeTable(FILE *f, const char *title, const std::vector<int> &v)
{
    fputs(title, f);
    for (size_t i = 0; i < v.size(); ++i) {
        fprintf(f, "%03d ", v[i]);
        if (i % 16 == 15)
            fputc('\n', f);
    }
}

void traceField(const Module &m, const GaloisField &f)
{
    char name[96];
    if (f.prime())
        snprintf(name, sizeof name, "/galois_b%d_n%d.txt", f.base, f.size);
    else
        snprintf(name, sizeof name, "/galois_b%d_n%d_p%d.txt", f.base, f.size, f.poly);
    FILE *out = fopen((std::string(m.traceFolder) + name).c_str(), "wt");
    if (!out)
        return;
    writeTable(out, "\n\nLogarithmic table\n", f.log);
    writeTable(out, "\n\nExponential table\n", f.exp);
    writeTable(out, "\n\nInverse table\n", f.inv);
    fclose(out);
}

}  // namespace

// ---- environment ---------------------------------------------------------

struct RsEnv {
    GaloisField field;
    int firstRoot = 0;
    int maxT = 0;  // the most errors a word of this field can carry
    std::vector<int> syndromes, rhs, lambda, positions, errorValues, saved, solution, terms;
    std::vector<int> matrix;  // maxT x maxT, the locator and then the value system

    int &at(int r, int c) { return matrix[size_t(r) * size_t(maxT) + size_t(c)]; }
};

namespace {

// Gaussian elimination with row pivoting on the largest integer entry; the
// system is t x t in env.matrix with env.rhs; the solution lands in env.solution.
bool solve(RsEnv &env, int t, Dump &dump)
{
    const GaloisField &f = env.field;
    const int fcr = env.firstRoot;
    auto show = [&](const char *title, bool withSolution) {
        if (!dump)
            return;
        fprintf(dump.f, "\n\n%s\n", title);
        for (int r = 0; r < t; ++r) {
            fprintf(dump.f, "[%03d] ", fcr + r);
            for (int c = 0; c < t; ++c)
                fprintf(dump.f, "%03d ", env.at(r, c));
            fprintf(dump.f, " %03d", env.rhs[r]);
            if (withSolution)
                fprintf(dump.f, "\tX[ %03d ] = %d", r, env.solution[r]);
            fputc('\n', dump.f);
        }
    };
    show("System to evaluate", false);
    char title[96];
    for (int e = 0; e < t; ++e) {
        int pivotRow = e;
        for (int r = e + 1; r < t; ++r)
            if (env.at(r, e) > env.at(pivotRow, e))
                pivotRow = r;
        for (int c = e; c < t; ++c)
            std::swap(env.at(e, c), env.at(pivotRow, c));
        std::swap(env.rhs[e], env.rhs[pivotRow]);
        const int pivot = env.at(e, e);
        snprintf(title, sizeof title, "swap rows %d and %d [pivot = %d]", e, pivotRow, pivot);
        show(title, false);
        if (pivot == 0) {
            show("singolar", false);
            return false;
        }
        for (int g = e + 1; g < t; ++g) {
            if (env.at(g, e) != 0) {
                const int factor = f.div(env.at(g, e), pivot);
                for (int c = e; c < t; ++c)
                    env.at(g, c) = f.add(env.at(g, c), f.neg(f.mul(factor, env.at(e, c))));
                env.rhs[g] = f.add(env.rhs[g], f.neg(f.mul(factor, env.rhs[e])));
            }
            snprintf(title, sizeof title, "reduce row %d", g);
            show(title, false);
        }
    }
    for (int r = t - 1; r >= 0; --r) {
        int sum = 0;
        for (int c = r + 1; c < t; ++c)
            sum = f.add(sum, f.mul(env.at(r, c), env.solution[c]));
        const int num = f.add(env.rhs[r], f.neg(sum));
        env.solution[r] = num == 0 ? 0 : f.div(num, env.at(r, r));
    }
    show("done", true);
    return true;
}

// r(alpha^i) for i = fcr .. fcr+n-1 into out; true when all are 0.
bool syndromes(const RsEnv &env, const int *symbols, int length, int n, int *out)
{
    const GaloisField &f = env.field;
    bool clean = true;
    for (int k = 0; k < n; ++k) {
        const int x = f.pow(env.firstRoot + k);
        int s = 0;
        for (int j = length - 1; j >= 0; --j)
            s = f.add(f.mul(s, x), symbols[j]);
        out[k] = s;
        clean = clean && s == 0;
    }
    return clean;
}

// Steps after the arguments passed: -1 or the number of corrected symbols.
int correct(RsEnv &env, int *symbols, int length, int nCheck, Dump &dump)
{
    const GaloisField &f = env.field;
    const int fcr = env.firstRoot;
    const int q = f.size;
    dump.vector("Symbols", symbols, length);
    int *S = env.syndromes.data();  // S[k] is S_(fcr+k)
    const bool clean = syndromes(env, symbols, length, nCheck, S);
    dump.vector("Syndromes", S, nCheck);
    if (clean)
        return 0;

    int t = nCheck / 2;
    dump.text("\nFind not-singular matrix\n");
    bool found = false;
    while (t > 0 && !found) {
        for (int r = 0; r < t; ++r) {
            for (int c = 0; c < t; ++c)
                env.at(r, c) = S[r + t - 1 - c];
            env.rhs[r] = f.neg(S[r + t]);
        }
        found = solve(env, t, dump);
        if (!found) {
            dump.text("\nSingular matrix\n");
            --t;
        }
    }
    if (!found)
        return -1;
    env.lambda[0] = 1;
    for (int j = 1; j <= t; ++j)
        env.lambda[j] = env.solution[j - 1];
    dump.text("\nFound lambdas\n");
    dump.vector("Lambdas", env.lambda.data() + 1, t);

    // Lambda(alpha^j) term by term, each kept as its logarithm: the i-th
    // term of j is that of j - 1 times alpha^i (-1: a zero term).
    int *term = env.terms.data();
    for (int i = 1; i <= t; ++i)
        term[i] = env.lambda[i] == 0 ? -1 : f.log[size_t(env.lambda[i])];
    int roots = 0;
    for (int j = 1; j <= q - 1; ++j) {
        int v = 1;
        for (int i = 1; i <= t; ++i) {
            if (term[i] < 0)
                continue;
            term[i] += i;
            if (term[i] >= q - 1)
                term[i] -= q - 1;
            v = f.add(v, f.exp[size_t(term[i])]);
        }
        if (v == 0) {
            env.positions[t - 1 - roots] = q - 1 - j;
            // Lambda is not zero (Lambda(0) = 1) and of degree t at most:
            // it has no root past the t-th.
            if (++roots == t)
                break;
        }
    }
    if (roots != t) {
        dump.text("\nCannot find roots\n");
        return -1;
    }
    dump.vector("Roots", env.positions.data(), t);
    // A root past the word is no error position of it.
    for (int c = 0; c < t; ++c)
        if (env.positions[c] >= length) {
            dump.text("\nCannot find roots\n");
            return -1;
        }

    for (int r = 0; r < t; ++r) {
        for (int c = 0; c < t; ++c)
            env.at(r, c) = f.pow(int((long long)env.positions[c] * (fcr + r) % (q - 1)));
        env.rhs[r] = S[r];
    }
    if (!solve(env, t, dump))
        return -1;
    for (int c = 0; c < t; ++c)
        env.errorValues[c] = env.solution[c];
    dump.vector("Y", env.errorValues.data(), t);

    std::memcpy(env.saved.data(), symbols, size_t(length) * sizeof(int));
    for (int c = 0; c < t; ++c)
        symbols[env.positions[c]] = f.add(symbols[env.positions[c]], f.neg(env.errorValues[c]));
    dump.vector("Corrected symbols", symbols, length);
    // Every syndrome, not only the first: a word beyond capacity can clear S_fcr
    // and still be wrong.
    std::vector<int> &check = env.rhs;
    if (!syndromes(env, symbols, length, nCheck, check.data())) {
        dump.text("\nSyndrome not zero\n");
        std::memcpy(symbols, env.saved.data(), size_t(length) * sizeof(int));
        return -1;
    }
    return t;
}

}  // namespace

// ---- exports -------------------------------------------------------------

extern "C" {

DVKRS_API int DVKRS_GetVersion(char *buffer, unsigned length)
{
    std::lock_guard<std::mutex> hold(module().lock);
    return dvk::copyVersion(kVersion, buffer, length, 15);
}

DVKRS_API int DVKRS_CreateEnviroment(int base, int size, int poly, int firstRoot, RsEnv **env)
{
    Module &m = module();
    std::lock_guard<std::mutex> hold(m.lock);
    if (!env || base < 2 || size < 2 || (firstRoot != 0 && firstRoot != 1))
        return DVKRS_INVALID_ARGUMENT;
    if (size >= DVKRS_MAX_FIELD_SIZE)
        return DVKRS_NO_MEMORY;
    try {
        auto e = std::make_unique<RsEnv>();
        e->field.base = base;
        e->field.size = size;
        e->field.poly = poly;
        e->firstRoot = firstRoot;
        if (int rc = buildField(e->field); rc != DVKRS_OK)
            return rc;
        // A word holds at most q-1 symbols, so nCheck < q-1 and t < q/2.
        e->maxT = std::max(1, (size - 1) / 2);
        for (auto *v : {&e->syndromes, &e->rhs, &e->lambda, &e->positions, &e->errorValues, &e->saved,
                        &e->solution, &e->terms})
            v->assign(size_t(size), 0);
        e->matrix.assign(size_t(e->maxT) * size_t(e->maxT), 0);
        if (m.tracing)
            traceField(m, e->field);
        *env = e.release();
        return DVKRS_OK;
    } catch (const std::bad_alloc &) {
        return DVKRS_NO_MEMORY;
    }
}

DVKRS_API int DVKRS_ReleaseEnv(RsEnv **env)
{
    std::lock_guard<std::mutex> hold(module().lock);
    if (env && *env) {
        delete *env;
        *env = nullptr;
    }
    return DVKRS_OK;
}

DVKRS_API int DVKRS_CorrectErrors(RsEnv *env, int *symbols, int length, int nCheck, const char *name,
                                  int *corrected)
{
    Module &m = module();
    std::lock_guard<std::mutex> hold(m.lock);
    const unsigned call = m.counter++;
    int result = -1;
    bool valid = env && symbols && length >= 1 && length <= env->field.size - 1 && nCheck >= 1 && nCheck < length;
    // A symbol outside the field would index the tables out of bounds.
    for (int k = 0; valid && k < length; ++k)
        valid = symbols[k] >= 0 && symbols[k] < env->field.size;
    if (valid) {
        Dump dump;
        if (m.tracing && (!name || dvk::isPlainName(name))) {
            if (name) {
                const std::string sub = std::string(m.traceFolder) + "/" + name;
                mkdir(sub.c_str(), 0777);
                m.subFolder.set(sub);
            }
            char file[32];
            snprintf(file, sizeof file, "/rs_%04u.txt", call);
            dump.f = fopen((std::string(m.subFolder) + file).c_str(), "wt");
        }
        try {
            result = correct(*env, symbols, length, nCheck, dump);
        } catch (...) {
            result = -1;
        }
        if (result > 0)
            dump.text("\nSUCCESS\n");
        else if (result < 0)
            dump.text("\nFAILURE\n");
    }
    if (corrected)
        *corrected = result;
    return result >= 0 ? DVKRS_OK : DVKRS_UNCORRECTABLE;
}

}  // extern "C"
