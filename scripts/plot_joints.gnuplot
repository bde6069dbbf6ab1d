# Plots a recorded run: the joint angles in degrees over time, and the
# controller's velocity commands.
#
#   gnuplot -e "csv='run.csv'; out='joints.png'" scripts/plot_joints.gnuplot
#
# The recording's columns: time, one angle (rad) per joint named q_<joint>,
# one torque per joint, then one velocity command per joint named
# cmd_<joint> (see the README's Recording format). The first five joints are
# the arm's, the next six the gripper's; they get a panel each, as the
# gripper's angles are small. A recording without commands (no columns,
# or no values in them) gets no command panel.

if (!exists("csv")) csv = 'run.csv'
if (!exists("out")) out = 'joints.png'
if (!exists("arm_joints")) arm_joints = 5
if (!exists("gripper_joints")) gripper_joints = 6
joints = arm_joints + gripper_joints
first_gripper = 2 + arm_joints
first_command = 2 + 2 * joints

set datafile separator ","
set datafile columnheaders
# The number of columns.
stats csv every ::0::2 nooutput
has_commands = STATS_columns >= first_command + joints - 1
# And values in them: a recording may have the columns with every field
# empty (a run whose controller sent nothing).
if (has_commands) {
  stats csv using (valid(first_command) ? 1 : 0) nooutput
  has_commands = STATS_sum > 0
}

degrees(rad) = rad * 180.0 / pi
# The widest gap between the gripper's six angles in one row, in degrees.
gripper_max(i) = (i >= first_gripper + gripper_joints - 1) ? column(i) : \
    (column(i) > gripper_max(i + 1) ? column(i) : gripper_max(i + 1))
gripper_min(i) = (i >= first_gripper + gripper_joints - 1) ? column(i) : \
    (column(i) < gripper_min(i + 1) ? column(i) : gripper_min(i + 1))
stats csv using (degrees(gripper_max(first_gripper) - gripper_min(first_gripper))) nooutput
gripper_spread = STATS_max

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1200,1250 font "Sans,10" noenhanced
} else {
  set terminal png size 1200,1250 noenhanced
}
set output out

set key outside right top
set grid
set lmargin at screen 0.07
set rmargin at screen 0.80
set xlabel "time (s)"
# A column's name without its prefix ("q_", "cmd_").
joint(c) = substr(columnhead(c), 3, strlen(columnhead(c)))
command(c) = substr(columnhead(c), 5, strlen(columnhead(c)))

set multiplot layout (has_commands ? 3 : 2),1 title "Recorded run: ".csv
set title "arm joint angles"
set ylabel "angle (deg)"
plot for [c=2:1+arm_joints] csv using 1:(degrees(column(c))) with lines lw 1.5 title joint(c)

# The six gripper joints move together and their curves lie on top of one
# another: drawn from the widest to the narrowest, each shows as a band
# around the next.
set title sprintf("gripper joint angles: six joints, drawn widest first; they move together (at most %.3f deg apart)", gripper_spread)
plot for [c=first_gripper:first_gripper+gripper_joints-1] csv using 1:(degrees(column(c))) \
     with lines lw (1.6 * (first_gripper + gripper_joints - c) + 0.8) title joint(c)

if (has_commands) {
  set title "velocity commands on u (the joint turns at 0.25 rad/s per unit beyond the dead band, dashed)"
  set ylabel "command"
  set yrange [-1.1:1.1]
  set arrow 1 from graph 0, first 0.25 to graph 1, first 0.25 nohead dt 2 lc "gray40"
  set arrow 2 from graph 0, first -0.25 to graph 1, first -0.25 nohead dt 2 lc "gray40"
  plot for [c=first_command:first_command+arm_joints-1] csv using 1:(column(c)) \
         with lines lw 1.5 title command(c), \
       csv using 1:(column(first_command + arm_joints)) with lines lw 2.5 lc "black" \
         title "gripper (all six)"
}
unset multiplot
set output
