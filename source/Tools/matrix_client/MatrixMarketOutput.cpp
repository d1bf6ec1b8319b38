/*
 * Formats Matrix Market text into an OutputFile and, for a single vector, takes that file from
 * opening to publication.
 */
#include "MatrixMarketOutput.h"

void BeginCoordinateMatrix(OutputFile& out, int n, size_t entries)
{
  // Print turns each "%%" into one percent sign.
  out.Print("%%%%MatrixMarket matrix coordinate real general\n%d %d %zu\n", n, n, entries);
}

void BeginArray(OutputFile& out, size_t n)
{
  out.Print("%%%%MatrixMarket matrix array real general\n%zu 1\n", n);
}

void WriteArrayVector(const std::string& path, const std::vector<double>& x)
{
  OutputFile out(path, Creation::Overwrite);
  BeginArray(out, x.size());
  for (double value : x)
    PrintValue(out, value);
  out.Finish();
  out.Publish();
}
