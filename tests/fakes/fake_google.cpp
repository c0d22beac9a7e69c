#include "fakes/fake_google.hpp"
