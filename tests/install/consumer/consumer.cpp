// Solves a 3×3 system through a server with the C++ client; exits 0 when the answer is (1, 2, 3).
// "--no-status" leaves out the status request; "--launch" starts a server of its own (found as
// the library finds it) instead of connecting to a running one.
#include <kestrolin/Client.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
  kestrolin::ConnectOptions options;
  bool launch = false;
  for (int a = 1; a < argc; ++a)
  {
    options.requestStatus = options.requestStatus && std::strcmp(argv[a], "--no-status") != 0;
    launch = launch || std::strcmp(argv[a], "--launch") == 0;
  }
  try
  {
    std::unique_ptr<kestrolin::Server> server;
    if (launch)
    {
      kestrolin::LaunchOptions settings;
      settings.settings = {{"SOLVER_TYPE", "cholesky"}, {"SOLVER_THREADS", "1"}};
      server.reset(new kestrolin::Server(settings));
    }
    std::unique_ptr<kestrolin::Client> client(server ? new kestrolin::Client(*server, options)
                                                     : new kestrolin::Client(options));
    client->SetSystem(3, {{0, 0, 4}, {0, 1, -1}, {1, 0, -1}, {1, 1, 4}, {1, 2, -1}, {2, 1, -1},
                          {2, 2, 4}},
                      0);
    client->Build();
    std::vector<double> x = client->Solve({2, 4, 10});
    client->Stop();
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
