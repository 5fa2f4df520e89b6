/* Drives the model functions from C99 through the public header alone, on an
 * identity model ("input" straight to "output") written by orvan_make_model. */

#include <stdio.h>
#include <string.h>

#include "OrvanEngine.h"
#include "check.h"

int main(int argc, char** argv) {
  char path[4096];
  void* model;
  const int shape[3] = {1, 4, 2};
  const float values[8] = {1.0f, -2.0f, 3.5f, 0.0f, 5.0f, 6.0f, -7.25f, 8.0f};
  float out[8];
  int dims[3] = {-1, -1, -1};
  int twoDims[2] = {-1, -1};

  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder holding identity.model>\n", argv[0]);
    return 2;
  }

  snprintf(path, sizeof path, "%s/missing.model", argv[1]);
  CHECK(orvanCreateModel(path) == NULL);
  orvanDeleteModel(NULL);

  snprintf(path, sizeof path, "%s/identity.model", argv[1]);
  model = orvanCreateModel(path);
  CHECK(model != NULL);
  if (model == NULL) return 1;

  CHECK(!orvanGetTensor(model, out)); /* nothing pushed yet */
  CHECK(orvanGetResultTensorShape(model, 0, dims));

  orvanAddTensor(model, values, 3, shape);
  CHECK(!orvanGetResultTensorShape(model, 2, twoDims));
  CHECK(twoDims[0] == -1 && twoDims[1] == -1);
  CHECK(orvanGetResultTensorShape(model, 3, dims));
  CHECK(dims[0] == 1 && dims[1] == 4 && dims[2] == 2);
  memset(out, 0, sizeof out);
  CHECK(orvanGetTensor(model, out));
  CHECK(memcmp(out, values, sizeof values) == 0);
  memset(out, 0, sizeof out);
  CHECK(orvanGetTensor(model, out)); /* the result stays */
  CHECK(memcmp(out, values, sizeof values) == 0);

  orvanResetModelState(model);
  CHECK(orvanGetTensor(model, out)); /* a reset keeps the last result */
  orvanAddTensor(model, values, 3, shape);
  CHECK(orvanGetTensor(model, out));
  CHECK(memcmp(out, values, sizeof values) == 0);

  orvanDeleteModel(model);
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
