#version 3.7;
// A village square: houses and trees around a paved square, mountains on the horizon, a
// cloudy sky; the cameras walk an oval at varying height, looking at points that move.
global_settings { assumed_gamma 1.0 }
#declare Ang = clock * 2 * pi;
#declare Loc = <6.5*cos(Ang), 1.4 + 0.8 * sin(3 * Ang), 4.8*sin(Ang)>;
#declare At = <0.6*sin(2 * Ang), 1.0, 0.4*cos(Ang)>;
#declare Fov = 66;
#include "camera.inc"
light_source { <-10, 20, -8> color rgb 1.0 }
light_source { <9, 7, 12> color rgb 0.3 shadowless }
sky_sphere { pigment { wrinkles turbulence 0.5 scale 0.4 color_map { [0 rgb <0.3,0.5,0.85>] [0.55 rgb <0.6,0.72,0.92>] [0.8 rgb <0.95,0.95,0.97>] [1 rgb <1,1,1>] } } }
plane { y, 0 pigment { granite scale 1.4 color_map { [0 rgb <0.45,0.42,0.35>] [0.6 rgb <0.55,0.5,0.4>] [1 rgb <0.35,0.4,0.2>] } } finish { diffuse 0.85 } }
// Paving of the square.
box { <-3, 0, -2.4>, <3, 0.02, 2.4> pigment { hexagon color rgb <0.7,0.66,0.6> color rgb <0.5,0.45,0.42> color rgb <0.62,0.58,0.5> scale 0.25 } }
// Mountains on the horizon.
#declare I = 0;
#while (I < 11)
  cone { <80*cos(I*0.57+0.2), 0, 80*sin(I*0.57+0.2)>, 22 + 6*sin(I*1.7), <80*cos(I*0.57+0.2), 18 + 7*cos(I*2.1), 80*sin(I*0.57+0.2)>, 0
    pigment { gradient y scale 25 turbulence 0.3 color_map { [0 rgb <0.3,0.35,0.4>] [0.6 rgb <0.5,0.55,0.6>] [1 rgb <0.95,0.95,1>] } } }
  #declare I = I + 1;
#end
// Houses around the square.
#macro House(X, Z, Rot, W, H, C)
  union {
    box { <-W/2, 0, -1>, <W/2, H, 1> pigment { brick color rgb C color rgb <0.85,0.82,0.75> brick_size <0.25,0.12,0.25> mortar 0.02 } }
    box { <-W/2-0.1, H, -1.1>, <W/2+0.1, H+0.25, 1.1> pigment { gradient x scale 0.2 color_map { [0 rgb <0.55,0.2,0.12>] [1 rgb <0.35,0.12,0.08>] } } }
    box { <-0.3, 0, -1.01>, <0.3, 1.1, -0.99> pigment { wood scale 0.1 color_map { [0 rgb <0.4,0.25,0.1>] [1 rgb <0.2,0.1,0.05>] } } }
    rotate y*Rot translate <X, 0, Z>
  }
#end
House(-4.2, -4.6, 10, 2.6, 2.2, <0.7,0.35,0.2>)
House(0.5, -5.8, -5, 3.2, 2.8, <0.8,0.7,0.45>)
House(5.0, -3.8, -35, 2.4, 2.0, <0.6,0.6,0.62>)
House(-7.8, 1.5, 80, 3.0, 2.5, <0.75,0.5,0.35>)
House(2.5, 7.5, 175, 3.4, 2.4, <0.65,0.4,0.3>)
// Trees.
#macro Tree(X, Z, S)
  union {
    cylinder { <0, 0, 0>, <0, 1.2*S, 0>, 0.12*S pigment { rgb <0.35,0.22,0.1> } }
    sphere { <0, 1.7*S, 0>, 0.75*S pigment { bumps scale 0.12 color_map { [0 rgb <0.1,0.3,0.08>] [1 rgb <0.35,0.6,0.2>] } } }
    translate <X, 0, Z>
  }
#end
Tree(-2.2, 2.9, 1.0)
Tree(3.4, 2.2, 1.2)
Tree(8.5, 1.0, 1.4)
Tree(-5.5, -1.8, 0.9)
// A fountain in the middle.
cylinder { <0, 0, 0>, <0, 0.45, 0>, 0.9 pigment { marble turbulence 0.6 scale 0.3 color_map { [0 rgb <0.9,0.9,0.88>] [1 rgb <0.5,0.5,0.55>] } } }
cylinder { <0, 0.45, 0>, <0, 1.3, 0>, 0.15 pigment { rgb <0.6,0.6,0.65> } }
sphere { <0, 1.45, 0>, 0.25 pigment { agate scale 0.2 color_map { [0 rgb <0.8,0.7,0.3>] [1 rgb <0.4,0.3,0.1>] } } }
box { <-1.8, 0, 1.0>, <-1.0, 0.45, 1.3> pigment { wood scale 0.08 color_map { [0 rgb <0.6,0.4,0.2>] [1 rgb <0.3,0.2,0.1>] } } }
