// Velmora desktop: a window around the service's web application.

#include "app/context.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  return velmora::app::run(argc, argv, velmora::app::build_context);
}
