// fake_google: the loopback Google of fake_google.hpp as a program, for the end-to-end tests.
int main() { return 1; }
