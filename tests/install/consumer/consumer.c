/* Solves a 3x3 system through a server with the C interface; exits 0 when the answer is
 * (1, 2, 3). "--no-status" leaves out the status request; "--launch" starts a server of its own
 * (found as the library finds it) instead of connecting to a running one. */
#include <kestrolin/kestrolin.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
  const int starts[] = {1, 3, 6, 8};
  const int columns[] = {1, 2, 1, 2, 3, 2, 3};
  const double values[] = {4, -1, -1, 4, -1, -1, 4};
  const double b[] = {2, 4, 10};
  double x[3];
  int a, i, failed = 0;
  kestrolin_server* server = NULL;
  kestrolin_client* client = kestrolin_create();
  if (client == NULL)
    return 1;
  for (a = 1; a < argc; ++a)
  {
    if (strcmp(argv[a], "--no-status") == 0)
      kestrolin_set_status_request(client, 0);
    if (strcmp(argv[a], "--launch") == 0 && server == NULL)
    {
      server = kestrolin_launch(NULL, "SOLVER_TYPE=cholesky\nSOLVER_THREADS=1\n", NULL);
      if (server == NULL || strcmp(kestrolin_server_error(server), "") != 0)
      {
        fprintf(stderr, "consumer: %s\n", server ? kestrolin_server_error(server) : "no memory");
        kestrolin_server_stop(server);
        kestrolin_destroy(client);
        return 1;
      }
      kestrolin_set_server(client, server);
    }
  }
  if (kestrolin_connect(client) != KESTROLIN_OK ||
      kestrolin_set_system(client, 3, starts, columns, values, 1) != KESTROLIN_OK ||
      kestrolin_build(client) != KESTROLIN_OK || kestrolin_solve(client, b, x) != KESTROLIN_OK ||
      kestrolin_stop(client) != KESTROLIN_OK)
  {
    fprintf(stderr, "consumer: %s\n", kestrolin_last_error(client));
    kestrolin_destroy(client);
    kestrolin_server_stop(server);
    return 1;
  }
  kestrolin_destroy(client);
  kestrolin_server_stop(server);
  printf("C x = %.12g %.12g %.12g\n", x[0], x[1], x[2]);
  for (i = 0; i < 3; ++i)
    if (fabs(x[i] - (i + 1)) > 1e-12)
      failed = 1;
  return failed;
}
