// A game that dies of an access violation: it writes through a null pointer that the
// compiler cannot see is null (a known null would be compiled to a trap instead).
int main() {
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
