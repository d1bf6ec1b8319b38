/*
 * Checks how FunctionName shortens a compiler's function signature to the qualified name used in
 * trace lines. A table covers the spellings of GCC and Clang, and further tests cover a short
 * buffer and the signature of the compiler that builds the test. The caller supplies the buffer
 * for the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "Basic/Trace.h"

using namespace kestrolin;

namespace
{
struct Signature
{
  const char* compiler; // the signature as that compiler writes it
  const char* name;     // the function text of the trace line
};

// Signatures as GCC and Clang write __PRETTY_FUNCTION__ for the kinds of functions that rethrow.
const Signature signatures[] = {
  {"int ConjugateGradient(const CSRMatrix<double>&, Vector<double>&, const Vector<double>&, "
   "double, int, int)",
   "ConjugateGradient"},
  {"Solver<T>::Solver(CSRMatrix<T>&, Vector<T>&, Vector<T>&, Vector<bool>&, int) [with T = "
   "double]",
   "Solver<double>::Solver"},
  {"Solver<T>::Solver(CSRMatrix<T> &, Vector<T> &, Vector<T> &, Vector<bool> &, int) [T = "
   "double]",
   "Solver<double>::Solver"},
  {"bool KrylovSolver<T>::Calculate() [with T = double]", "KrylovSolver<double>::Calculate"},
  {"bool KrylovSolver<double>::Calculate() [T = double]", "KrylovSolver<double>::Calculate"},
  {"void DirectSolver<Policy>::Factorize() [with Policy = CholeskyPolicy]",
   "DirectSolver<CholeskyPolicy>::Factorize"},
  {"std::unique_ptr<Solver<double> > CreateSolver(const SolverParameters<double>&)",
   "CreateSolver"},
  {"void {anonymous}::Helper(int)", "Helper"},
  {"void (anonymous namespace)::Helper(int)", "Helper"},
  {"void Pair<A, B>::Swap() [with A = int; B = Vector<int, 2>]",
   "Pair<int, Vector<int, 2>>::Swap"},
  {"void Pair<A, B>::Swap() [A = int, B = Vector<int, 2>]", "Pair<int, Vector<int, 2>>::Swap"},
  {"void Transpose(const CSRMatrix<double>&, CSRMatrix<double>&, int)", "Transpose"},
  {"bool kestrolin::KrylovSolver<T>::Calculate() [with T = double]",
   "KrylovSolver<double>::Calculate"},
  {"void kestrolin::DirectSolver<Policy>::Factorize() [with Policy = kestrolin::LUPolicy]",
   "DirectSolver<LUPolicy>::Factorize"},
  {"int kestrolin::{anonymous}::Helper(kestrolin::Vector<int>&)", "Helper"},
};
}

TEST(Trace, FunctionNameIsTheQualifiedNameWithTemplateArguments)
{
  // Return type, parameters and the kestrolin and anonymous namespaces are dropped, and template
  // parameters are replaced by their arguments. The bindings end at "; " in GCC's form and at ", "
  // in Clang's, yet the comma inside "Vector<int, 2>" must not end one.
  for (const Signature& s : signatures)
  {
    char buffer[256];
    EXPECT_EQ(std::string(FunctionName(s.compiler, buffer, sizeof buffer)), s.name) << s.compiler;
  }
}

TEST(Trace, FunctionNameIsCutToTheBuffer)
{
  // Eight bytes hold seven characters and the terminating zero, hence "KrylovS".
  char buffer[8];
  EXPECT_EQ(std::string(FunctionName("void KrylovSolver<T>::Calculate() [with T = double]", buffer,
                                     sizeof buffer)),
            "KrylovS");
}

// What the rethrow macro passes names the function it stands in, whichever compiler built it.
namespace
{
// A member of a class template, so that the real signature carries a binding for T that has to be
// put into the name.
template <class T>
struct Rethrower
{
  std::string Name()
  {
    char buffer[256];
    // The conversion to std::string copies the text before the local buffer goes away.
    return FunctionName(__PRETTY_FUNCTION__, buffer, sizeof buffer);
  }
};
}

TEST(Trace, TheCompilersSignatureGivesTheEnclosingFunction)
{
  // Rethrower stands in an anonymous namespace, which must vanish from the name however the
  // compiler spells it.
  EXPECT_EQ(Rethrower<double>().Name(), "Rethrower<double>::Name");
  char buffer[256];
  // The TEST macro makes a class named after suite and test, whose TestBody method holds this
  // code.
  EXPECT_EQ(std::string(FunctionName(__PRETTY_FUNCTION__, buffer, sizeof buffer)),
            "Trace_TheCompilersSignatureGivesTheEnclosingFunction_Test::TestBody");
}
