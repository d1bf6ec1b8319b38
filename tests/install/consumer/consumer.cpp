// Solves a 3×3 system through a running server with the C++ client; exits 0 when the answer is
// (1, 2, 3). "--no-status" leaves out the status request.
#include <kestrolin/Client.h>

#include <cmath>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
  kestrolin::ConnectOptions options;
  options.requestStatus = !(argc > 1 && std::strcmp(argv[1], "--no-status") == 0);
  try
  {
    kestrolin::Client client(options);
    client.SetSystem(3, {{0, 0, 4}, {0, 1, -1}, {1, 0, -1}, {1, 1, 4}, {1, 2, -1}, {2, 1, -1},
                         {2, 2, 4}},
                     0);
    client.Build();
    std::vector<double> x = client.Solve({2, 4, 10});
    client.Stop();
    std::printf("C++ x = %.12g %.12g %.12g\n", x[0], x[1], x[2]);
    for (int i = 0; i < 3; ++i)
      if (std::fabs(x[i] - (i + 1)) > 1e-12)
        return 1;
  }
  catch (const kestrolin::ClientError& error)
  {
    std::fprintf(stderr, "consumer: %s\n", error.what());
    return 1;
  }
  return 0;
}
