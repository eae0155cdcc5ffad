// Horalink: keeps this computer's clock set from a GPS clock on a serial port.
#include "app/app.h"
#include "win32/ui/user_interface.h"

int main(int /*argc*/, char** argv) {
  // The program reads no command line, and none reaches the toolkit either.
  int argumentCount = 1;
  char* arguments[] = {argv[0], nullptr};
  platform::ui::UserInterface ui(argumentCount, arguments);
  return AfxWinMain(&theApp);
}
