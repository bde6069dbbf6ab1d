/*
 * Turns joystick samples into joint velocity commands, written once per execution cycle. Fresh
 * axes are copied into a float buffer, trigger axes and buttons merge into one numeric code, and
 * that code picks a slot whose flag decides which output elements follow the stick. The flags
 * outlive the press, so a joint stays selected after its button is released, until another input
 * clears it. Activation has to come before execution, because it sizes the axis buffer that the
 * cycle indexes.
 */
#include "Pelorine.h"

#include "frame/ArmFrame.h"

#include <iostream>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* pelorine_spec[] = {
    "implementation_id", "Pelorine",
    "type_name",         "Pelorine",
    "description",       "Pelorine",
    "version",           "1.0.0",
    "vendor",            "Ormund",
    "category",          "Category",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    "conf.default.debugMode", "0",
    ""};
// clang-format on

const int kNumJoints = armframe::kNumJoints;
const double kTriggerThreshold = 0.2;

// Slots, by the button value 2^slot they stand for, that drive joints.
enum {
  // Slot order is not output order: button value 4 is slot 2, which drives element 4, while value
  // 8 is slot 3 and drives element 0.
  SLOT_ELEMENT_1 = 0,
  SLOT_ELEMENT_2 = 1,
  SLOT_ELEMENT_4 = 2,
  SLOT_ELEMENT_0 = 3,
  SLOT_ELEMENT_3 = 4,
  SLOT_GRIPPER = 5
};

}  // namespace

Pelorine::Pelorine(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      // The data types' time stamps have no constructor: value-initialising
      // the data members is what keeps them zero.
      m_controllerType(),
      m_controllerTypeIn(armframe::kControllerTypePort, m_controllerType),
      m_analog(),
      m_analogIn(armframe::kAnalogPort, m_analog),
      m_button(),
      m_buttonIn(armframe::kButtonPort, m_button),
      m_q(),
      m_qIn(armframe::kJointAnglePort, m_q),
      m_u(),
      m_uOut(armframe::kCommandPort, m_u),
      m_prevButton(0),
      m_buttonCode(0),
      m_debugMode(0) {
  m_button.data = 0;
  for (int k = 0; k < NUM_SLOTS; ++k) m_selected[k] = false;
  for (int i = 0; i < NUM_PREV_AXES; ++i) m_prevAnalog[i] = 0.0;
}

Pelorine::~Pelorine() {}

RTC::ReturnCode_t Pelorine::onInitialize() {
  addInPort(armframe::kControllerTypePort, m_controllerTypeIn);
  addInPort(armframe::kButtonPort, m_buttonIn);
  addInPort(armframe::kAnalogPort, m_analogIn);
  addInPort(armframe::kJointAnglePort, m_qIn);
  addOutPort(armframe::kCommandPort, m_uOut);

  bindParameter("debugMode", m_debugMode, "0");

  // This length is not six, so the stick counts as one without trigger axes until a six-axis
  // sample arrives.
  m_analog.data.length(kNumJoints);
  m_u.data.length(kNumJoints);
  for (int i = 0; i < kNumJoints; ++i) {
    m_analog.data[i] = 0.0;
    m_u.data[i] = 0.0;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Pelorine::onActivated(RTC::UniqueId ec_id) {
  if (m_debugMode) {
    std::cout << "Running Pelorine::onActivated(" << ec_id << ")." << std::endl;
  }
  m_u.data.length(kNumJoints);
  for (int i = 0; i < kNumJoints; ++i) m_u.data[i] = 0.0;
  // Clearing first makes resize fill every entry with zero; resize alone would keep old axis
  // values when the size already matches.
  m_axes.clear();
  m_axes.resize(kNumJoints, 0.0f);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Pelorine::onDeactivated(RTC::UniqueId ec_id) {
  if (m_debugMode) {
    std::cout << "Running Pelorine::onDeactivated(" << ec_id << ")." << std::endl;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Pelorine::onExecute(RTC::UniqueId ec_id) {
  if (m_debugMode) {
    std::cout << "Running Pelorine::onExecute(" << ec_id << ")." << std::endl;
  }

  if (m_analogIn.isNew()) {
    m_analogIn.read();
    const CORBA::ULong received = m_analog.data.length();
    // A short sample leaves the remaining axes at their former values, and a long one is cut to
    // the buffer's size.
    const std::size_t n = received < m_axes.size() ? received : m_axes.size();
    for (std::size_t i = 0; i < n; ++i) {
      m_axes[i] = static_cast<float>(m_analog.data[static_cast<CORBA::ULong>(i)]);
    }
    if (received == NUM_PREV_AXES) {
      const double a2 = m_analog.data[2];
      const double a3 = m_analog.data[3];
      // A NaN is both non-zero and different, so it clears too.
      if ((a2 != 0.0 || a3 != 0.0) && (a2 != m_prevAnalog[2] || a3 != m_prevAnalog[3])) {
        // A moved trigger drops the old choice here, because the button branch below clears flags
        // only for a non-zero button value.
        for (int k = 0; k < NUM_SLOTS; ++k) m_selected[k] = false;
      }
      setAnalogToButton();
      for (std::size_t i = 0; i < NUM_PREV_AXES && i < m_axes.size(); ++i) {
        m_prevAnalog[i] = m_analog.data[static_cast<CORBA::ULong>(i)];
      }
    }
  }

  if (m_buttonIn.isNew()) {
    m_buttonIn.read();
    const long long b = m_button.data;
    if (b != 0) {
      m_buttonCode += b;
      // A held button repeats the previous value and keeps its selection. Pressing 1 and 2
      // together gives 3, which clears the flags and then matches no slot, so every command
      // becomes zero.
      if (m_buttonCode != m_prevButton) {
        for (int k = 0; k < NUM_SLOTS; ++k) m_selected[k] = false;
      }
    }
    setButton();
  }

  const bool sixAxes = m_analog.data.length() == NUM_PREV_AXES;
  const float a0 = m_axes[0], a1 = m_axes[1], a4 = m_axes[4], a5 = m_axes[5];
  const float cmd0 = sixAxes ? a4 : -a1;
  const float cmd1 = sixAxes ? a5 : -a0;
  const float cmd2 = sixAxes ? a5 : a0;
  const float cmd3 = sixAxes ? a5 : a0;
  const float cmd4 = sixAxes ? a4 : -a1;
  const float gripper = sixAxes ? -a5 : a0;

  m_u.data[0] = m_selected[SLOT_ELEMENT_0] ? cmd0 : 0.0;
  m_u.data[1] = m_selected[SLOT_ELEMENT_1] ? cmd1 : 0.0;
  m_u.data[2] = m_selected[SLOT_ELEMENT_2] ? cmd2 : 0.0;
  m_u.data[3] = m_selected[SLOT_ELEMENT_3] ? cmd3 : 0.0;
  m_u.data[4] = m_selected[SLOT_ELEMENT_4] ? cmd4 : 0.0;
  for (int i = armframe::kFirstGripperJoint; i < kNumJoints; ++i) {
    m_u.data[i] = m_selected[SLOT_GRIPPER] ? gripper : 0.0;
  }

  m_prevButton = m_button.data;
  m_uOut.write();
  m_buttonCode = 0;
  return RTC::RTC_OK;
}

void Pelorine::setButton() {
  if (m_debugMode) {
    std::cout << "Running Pelorine::setButton()." << std::endl;
  }
  for (int k = 0; k < NUM_SLOTS; ++k) {
    // Slots 6 to 12 drive no output, so a fresh press of value 64 deselects the joint and brings
    // the commands to zero.
    if (m_buttonCode == (1LL << k)) {
      m_selected[k] = true;
      m_buttonCode = 0;
      return;
    }
  }
}

// Relies on the code being 0 on entry, which the constructor and the end of each cycle ensure, so
// adding 16 or 32 gives exactly one slot's value.
void Pelorine::setAnalogToButton() {
  if (m_debugMode) {
    std::cout << "Running Pelorine::setAnalogToButton()." << std::endl;
  }
  // The trigger axes stand for buttons 4 (16) and 5 (32); both at once give
  // 48, a code that selects nothing, as two buttons pressed together do.
  const bool x2Beyond = static_cast<double>(m_axes[2]) > kTriggerThreshold;
  const bool x3Beyond = static_cast<double>(m_axes[3]) > kTriggerThreshold;
  if (x2Beyond && x3Beyond) {
    m_buttonCode = 48;
  } else if (x2Beyond) {
    m_buttonCode += 16;
  } else if (x3Beyond) {
    m_buttonCode += 32;
  } else {
    m_buttonCode = 0;
  }
}

extern "C" {

void PelorineInit(RTC::Manager* manager) {
  coil::Properties profile(pelorine_spec);
  // The manager creates and destroys instances through these two functions, so their lifetime is
  // its responsibility.
  manager->registerFactory(profile, RTC::Create<Pelorine>, RTC::Delete<Pelorine>);
}
}
