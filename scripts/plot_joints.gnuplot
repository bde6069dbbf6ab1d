# Plots the joint angles of a recorded run, in degrees over time.
#
#   gnuplot -e "csv='run.csv'; out='joints.png'" scripts/plot_joints.gnuplot
#
# The recording's columns: time, then one angle (rad) per joint named q_<joint>,
# then one torque per joint. The first five joints are the arm's, the next six
# the gripper's; they get a panel each, as the gripper's angles are small.

if (!exists("csv")) csv = 'run.csv'
if (!exists("out")) out = 'joints.png'
if (!exists("arm_joints")) arm_joints = 5
if (!exists("gripper_joints")) gripper_joints = 6

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1200,900 font "Sans,10" noenhanced
} else {
  set terminal png size 1200,900 noenhanced
}
set output out

set datafile separator ","
set key outside right top
set grid
set lmargin at screen 0.07
set rmargin at screen 0.84
set xlabel "time (s)"
set ylabel "angle (deg)"
degrees(rad) = rad * 180.0 / pi
# A column's name without its "q_" prefix.
joint(c) = substr(columnhead(c), 3, strlen(columnhead(c)))

set multiplot layout 2,1 title "Joint angles: ".csv
set title "arm"
plot for [c=2:1+arm_joints] csv using 1:(degrees(column(c))) with lines lw 1.5 title joint(c)
set title "gripper"
plot for [c=2+arm_joints:1+arm_joints+gripper_joints] csv using 1:(degrees(column(c))) \
     with lines lw 1.5 title joint(c)
unset multiplot
set output
