// The source of the precompiled-header targets (cmake/Phonora.cmake): the
// headers come in through the precompiled header itself.
int main() { return 0; }
