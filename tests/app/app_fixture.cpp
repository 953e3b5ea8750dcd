/*
 * Gives each test a module system with its globals back at their start values, freshly created
 * module parameter sets, and error messages routed to a file in the test's temporary directory.
 * SetUp builds this state on top of the base simulation fixture, and TearDown undoes it in reverse
 * order. The start helpers write a kmvusb.ini into the temporary directory and start the USB
 * library from it, either in emulation or on the simulated bus. Each helper records in `hardware`
 * whether the library actually runs in hardware mode.
 */
#include "tests/app/app_fixture.h"

#include <algorithm>

#include "app/kmv_syst_settings.h"
#include "support/Qv_err.h"

namespace apptest {

void reset_app_state() {
  for (int i = 0; i < KMV_SLOTS; ++i) {
    // The chained assignment zeroes every per-slot flag at once.
    act_mod[i] = out_enabled[i] = cooling_on[i] = connection_lost[i] = ovld_alarm[i] = cool_alarm[i] = 0;
    usbmod_info[i] = KMVUSBModuleInfo{};
  }
  no_of_active_kmv = total_no_of_kmv = st_trq = nd_trq = mod_no = kmv_error = 0;
  sim_switch = 0;
  // -1 until start_emulation sets the module count.
  sim_mod_no = -1;
  first_mod_no = 0;
  hardware = 0;
  AppAttr = AppAttrRecord{};
  trq_panel = trq_ctrl_panel = trq_opt_panel = trq_adjust_panel = trq_info_panel = trq_info_list_panel = 0;
}

void AppFixture::SetUp() {
  simtest::SimFixture::SetUp();
  reset_app_state();
  delete_module_parameter_sets();
  // Deleting before creating clears any sets left by an earlier test.
  ASSERT_EQ(create_module_parameter_sets(), 0);
  // Messages go to the file only, which is what error_log reads back.
  errors_.point_to(testsupport::source_path("resources/kmv_err.dat"), dir_.file("trq_err.out"));
  errmsg_to_screen = 0;
  errmsg_to_file = 1;
}

void AppFixture::TearDown() {
  delete_module_parameter_sets();
  reset_app_state();
  // The base teardown runs last, mirroring SetUp.
  simtest::SimFixture::TearDown();
}

int AppFixture::start_emulation(int count, int first) {
  sim_switch = 200;
  sim_mod_no = count;
  first_mod_no = first;
  std::string ini = "[KMVUSB_BASE]\nSIMULATION_USB = 1\n";
  // With count 2 and first 1 the file gets sections KMVUSB_MODULE1 and KMVUSB_MODULE2.
  for (int m = first; m < first + count; ++m) ini += "[KMVUSB_MODULE" + std::to_string(m) + "]\nKMVUSB_ACTIVE = 1\n";
  const int r = init_usbsystem(dir_.write("kmvusb.ini", ini).c_str());
  // True only when the library reports mode 0.
  hardware = KMVUSB_get_mode() == 0;
  return r;
}

int AppFixture::start_emulation_slots(std::initializer_list<int> slots) {
  sim_switch = 200;
  std::string ini = "[KMVUSB_BASE]\nSIMULATION_USB = 1\n";
  // Slots 0..3 map to sections 1..4 through the +1.
  for (int m : slots) ini += "[KMVUSB_MODULE" + std::to_string(m + 1) + "]\nKMVUSB_ACTIVE = 1\n";
  const int r = init_usbsystem(dir_.write("kmvusb.ini", ini).c_str());
  hardware = KMVUSB_get_mode() == 0;
  return r;
}

int AppFixture::start_hardware(const std::string &serial1, const std::string &serial2) {
  // Only the first module is given the extra values.
  add_module("FTA", 1, "KMV-USB-1", serial1, {80, 100, 100, 100});
  add_module("FTB", 2, "KMV-USB-2", serial2);
  const int r = init_usbsystem(dir_
                                   .write("kmvusb.ini",
                                          "[KMVUSB_BASE]\nSIMULATION_USB = 0\n"
                                          "[KMVUSB_MODULE1]\nKMVUSB_ACTIVE = 1\n"
                                          "[KMVUSB_MODULE2]\nKMVUSB_ACTIVE = 1\n")
                                   .c_str());
  hardware = KMVUSB_get_mode() == 0;
  return r;
}

std::string AppFixture::error_log() { return testsupport::read_file(dir_.file("trq_err.out")); }

}  // namespace apptest
