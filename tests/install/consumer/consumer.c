/* Solves a 3x3 system through a running server with the C interface; exits 0 when the answer is
 * (1, 2, 3). "--no-status" leaves out the status request. */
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
  int i, failed = 0;
  kestrolin_client* client = kestrolin_create();
  if (client == NULL)
    return 1;
  if (argc > 1 && strcmp(argv[1], "--no-status") == 0)
    kestrolin_set_status_request(client, 0);
  if (kestrolin_connect(client) != KESTROLIN_OK ||
      kestrolin_set_system(client, 3, starts, columns, values, 1) != KESTROLIN_OK ||
      kestrolin_build(client) != KESTROLIN_OK || kestrolin_solve(client, b, x) != KESTROLIN_OK ||
      kestrolin_stop(client) != KESTROLIN_OK)
  {
    fprintf(stderr, "consumer: %s\n", kestrolin_last_error(client));
    kestrolin_destroy(client);
    return 1;
  }
  kestrolin_destroy(client);
  printf("C x = %.12g %.12g %.12g\n", x[0], x[1], x[2]);
  for (i = 0; i < 3; ++i)
    if (fabs(x[i] - (i + 1)) > 1e-12)
      failed = 1;
  return failed;
}
