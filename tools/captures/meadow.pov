#version 3.7;
// Open meadow to the horizon: a ring of cameras at varying height and distance around a few objects,
// textured cloudy sky, textured ground to the horizon, distant hills.
global_settings { assumed_gamma 1.0 }
#declare Ang = clock * 2 * pi;
#declare Rad = 5.0 + 0.8 * cos(3 * Ang);
#declare Hgt = 1.2 + 1.3 * (0.5 + 0.5 * sin(Ang + 1.1));
#declare Loc = <Rad*cos(Ang), Hgt, Rad*sin(Ang)>;
#declare At = <0.2, 0.6, -0.1>;
#declare Fov = 70;
#include "camera.inc"
light_source { <12, 18, -6> color rgb 1.0 }
light_source { <-8, 6, 10> color rgb 0.35 shadowless }
sky_sphere { pigment { granite turbulence 0.4 scale 0.6 color_map { [0 rgb <0.25,0.45,0.9>] [0.45 rgb <0.55,0.7,0.95>] [0.7 rgb <0.92,0.92,0.96>] [1 rgb <1,1,1>] } } }
plane { y, 0 pigment { agate agate_turb 0.6 scale 0.9 color_map { [0 rgb <0.2,0.45,0.12>] [0.5 rgb <0.45,0.6,0.2>] [1 rgb <0.6,0.55,0.3>] } } finish { diffuse 0.9 } }
// Hills on the horizon.
#declare I = 0;
#while (I < 9)
  sphere { <60*cos(I*0.7+0.3), -18 + 4*sin(I*1.9), 60*sin(I*0.7+0.3)>, 26 + 5*cos(I*2.3) pigment { bumps scale 3 color_map { [0 rgb <0.15,0.3,0.12>] [1 rgb <0.35,0.45,0.25>] } } }
  #declare I = I + 1;
#end
cylinder { <0.8, 0, 0.4>, <0.8, 1.8, 0.4>, 0.25 pigment { wood scale 0.15 color_map { [0 rgb <0.6,0.35,0.15>] [1 rgb <0.3,0.15,0.05>] } } }
sphere { <0.8, 2.2, 0.4>, 0.7 pigment { granite scale 0.3 color_map { [0 rgb <0.1,0.35,0.1>] [1 rgb <0.5,0.8,0.3>] } } }
box { <-1.6, 0, -1.2>, <-0.6, 0.6, -0.2> pigment { checker color rgb <0.9,0.9,0.85> color rgb <0.6,0.15,0.1> scale 0.2 } rotate y*-20 }
cone { <1.5, 0, -1.6>, 0.6, <1.5, 1.3, -1.6>, 0.0 pigment { marble turbulence 0.5 scale 0.3 color_map { [0 rgb <0.95,0.8,0.2>] [1 rgb <0.4,0.2,0.6>] } } }
sphere { <-0.9, 0.35, 1.4>, 0.35 pigment { leopard scale 0.1 color_map { [0 rgb <0.95,0.95,0.9>] [1 rgb <0.2,0.3,0.7>] } } finish { phong 0.3 } }
