// Checks that the Toss of each exception class raises exactly that class, so
// that a handler of the class catches what its Toss raises. A class written
// by hand gets no Toss from its base that would do this: the base's Toss
// raises the base.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <typeinfo>

#include "platform/SysUtils.h"

namespace bw::test {

template <class E> void ExpectTossRaisesItsOwnClass() {
  const String message = u"tossed";
  try {
    E::Toss(message);
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "Toss of " << typeid(E).name() << " raised " << typeid(e).name();
    EXPECT_EQ(e.Message(), message) << typeid(E).name();
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "Toss of " << typeid(E).name() << " raised " << typeid(e).name()
                  << ", which a handler of the class misses";
    return;
  }
}

template <class... E> void ExpectEachTossRaisesItsOwnClass() { (ExpectTossRaisesItsOwnClass<E>(), ...); }

} // namespace bw::test
