// The library entry on Windows: nothing to set up or tear down for any
// reason (process or thread attach or detach), so every call succeeds.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;
}
