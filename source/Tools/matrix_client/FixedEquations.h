#pragma once

#include <string>
#include <vector>

// Reads fixed equations: lines "index value" with 1-based indices; blank lines and '%' comments
// are skipped. Fills flags and values (values elsewhere left as they are). A Matrix Market array
// file instead holds n flags, each 0 or 1; it fills only the flags, the values being those the
// caller holds already (the initial guess). Raises kestrolin::MatrixMarketError.
void ReadFixedEquations(const std::string& path, int n, std::vector<unsigned char>& fixed,
                        std::vector<double>& values);
